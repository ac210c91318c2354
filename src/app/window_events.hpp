// What the program does with window events: closing the main window asks, hides or quits as
// stored; its resizes lay out the child tabs; closing the document window brings the main one back.
#pragma once

#include <string_view>

#include "platform/dialogs.hpp"
#include "platform/windows.hpp"

namespace qv {

struct App;

// The window event handler of every window. Main thread. For close_requested the result says
// whether the window may close: never for "main", always for the others.
bool handle_main_window_event(App& app, std::string_view label, platform::WindowEvent event);

// The close dialog's answer, once per dialog, on a worker thread of the dialog facility.
void on_close_dialog_answer(App& app, const platform::DialogAnswer& answer);

}  // namespace qv
