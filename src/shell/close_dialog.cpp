/*
 * Builds the close question and turns its answer into a choice. Both halves use the same label
 * constants, because an answer of kind button is recognised by its text alone; a label changed in
 * only one place would turn that button into Nothing.
 */
#include "shell/close_dialog.hpp"

#include <string>

#include "config/app_config.hpp"
#include "platform/dialogs.hpp"

namespace qv {

platform::MessageDialog close_dialog() {
  return platform::MessageDialog{
      .title = std::string(close_dialog_title),
      .message =
          "Möchtest du nur das Fenster schließen oder QuenToriva vollständig beenden?\n\n"
          "Die Auswahl wird dauerhaft gespeichert und kann jederzeit unter Einstellungen → System geändert "
          "werden.",
      .buttons = {std::string(close_dialog_background_button), std::string(close_dialog_quit_button),
                  std::string(close_dialog_cancel_button)},
      .parent = std::string(main_window_label),
  };
}

CloseDialogChoice classify_close_dialog_answer(const platform::DialogAnswer& answer) {
  using Kind = platform::DialogAnswer::Kind;
  switch (answer.kind) {
    case Kind::yes:
      return CloseDialogChoice::Background;
    case Kind::no:
      return CloseDialogChoice::Quit;
    case Kind::button:
      if (answer.label == close_dialog_background_button) return CloseDialogChoice::Background;
      if (answer.label == close_dialog_quit_button) return CloseDialogChoice::Quit;
      // The cancel button ends here, as does any label that is not matched exactly, so an unknown
      // answer neither quits nor hides the window.
      return CloseDialogChoice::Nothing;
    case Kind::ok:
    case Kind::cancel:
      break;
  }
  return CloseDialogChoice::Nothing;
}

}  // namespace qv
