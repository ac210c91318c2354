// Message dialogs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

struct MessageDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // custom labels, in order; empty: a plain OK dialog
  std::string parent;                // label of the parent window; empty: none
  bool warning = false;              // shown as a warning
};
// A plain answer, or the label of the chosen custom button. Closing the dialog otherwise is cancel.
struct DialogAnswer {
  enum class Kind { yes, no, ok, cancel, button } kind = Kind::cancel;
  std::string label;  // for Kind::button
};
using DialogAnswerHandler = std::function<void(DialogAnswer answer)>;
// Shows the dialog without blocking (main thread). Once shown, `on_answer` runs exactly once, on a
// worker thread, also when the dialog is dismissed (cancel). When it cannot be shown the result is
// the error and `on_answer` never runs.
[[nodiscard]] Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer);

}  // namespace qv::platform
