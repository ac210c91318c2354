// The dialog that asks what closing the main window should do, and how its answer is read.
#pragma once

#include <string_view>

#include "platform/dialogs.hpp"

namespace qv {

inline constexpr std::string_view close_dialog_title = "QuenToriva schließen";
inline constexpr std::string_view close_dialog_background_button = "Im Hintergrund weiterlaufen";
inline constexpr std::string_view close_dialog_quit_button = "QuenToriva vollständig beenden";
inline constexpr std::string_view close_dialog_cancel_button = "Abbrechen";

// Three buttons (background, quit, cancel), parented to the main window.
platform::MessageDialog close_dialog();

enum class CloseDialogChoice { Background, Quit, Nothing };

// The background button or a plain yes: Background; the quit button or a plain no: Quit; every
// other answer: Nothing.
CloseDialogChoice classify_close_dialog_answer(const platform::DialogAnswer& answer);

}  // namespace qv
