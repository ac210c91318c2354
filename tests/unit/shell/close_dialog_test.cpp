/*
 * Pins the question shown when the main window is closed and the reading of its answer. The button
 * labels link the two halves: the dialog offers them, and the classifier recognises a button
 * answer by the same text, so changing a label means changing both.
 */
#include "shell/close_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialogs.hpp"

namespace qv {
namespace {

using platform::DialogAnswer;
using Kind = DialogAnswer::Kind;

// The texts are compared in full because users see them, and the button order is part of the
// check.
TEST(CloseDialog, AsksWithThreeButtonsOverTheMainWindow) {
  const platform::MessageDialog dialog = close_dialog();
  EXPECT_EQ(dialog.title, "QuenToriva schließen");
  EXPECT_EQ(dialog.message,
            "Möchtest du nur das Fenster schließen oder QuenToriva vollständig beenden?\n\nDie Auswahl wird dauerhaft "
            "gespeichert und kann jederzeit unter Einstellungen → System geändert werden.");
  EXPECT_EQ(dialog.buttons,
            (std::vector<std::string>{"Im Hintergrund weiterlaufen", "QuenToriva vollständig beenden", "Abbrechen"}));
  EXPECT_EQ(dialog.parent, "main");
}

// Yes and no stand in for the first two buttons. Labels must match exactly, so a lower-case first
// letter already gives Nothing, as does every other unrecognised answer; only a clear choice has
// an effect.
TEST(CloseDialog, AnswersAreReadByLabelOrPlainKind) {
  const struct {
    DialogAnswer answer;
    CloseDialogChoice choice;
  } cases[] = {
      {{Kind::button, "Im Hintergrund weiterlaufen"}, CloseDialogChoice::Background},
      {{Kind::yes, ""}, CloseDialogChoice::Background},
      {{Kind::button, "QuenToriva vollständig beenden"}, CloseDialogChoice::Quit},
      {{Kind::no, ""}, CloseDialogChoice::Quit},
      {{Kind::button, "Abbrechen"}, CloseDialogChoice::Nothing},
      {{Kind::ok, ""}, CloseDialogChoice::Nothing},
      {{Kind::cancel, ""}, CloseDialogChoice::Nothing},
      {{Kind::button, "im Hintergrund weiterlaufen"}, CloseDialogChoice::Nothing},
      {{Kind::button, ""}, CloseDialogChoice::Nothing},
      // The kind decides: a label travels only with a button answer.
      {{Kind::cancel, "QuenToriva vollständig beenden"}, CloseDialogChoice::Nothing},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_close_dialog_answer(c.answer), c.choice) << c.answer.label;
}

}  // namespace
}  // namespace qv
