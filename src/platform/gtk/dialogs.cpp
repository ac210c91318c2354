// Message dialogs: shown without blocking, answered once on a worker thread.
#include <algorithm>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::backend {

using namespace gtk;

namespace {

struct OpenDialog {
  std::vector<std::string> buttons;
  DialogAnswerHandler on_answer;
  bool answered = false;
};

// Hands the answer to a short-lived worker thread, once.
void answer_dialog(OpenDialog& dialog, DialogAnswer answer) {
  if (std::exchange(dialog.answered, true)) return;
  auto handler = std::make_shared<DialogAnswerHandler>(std::move(dialog.on_answer));
  auto worker = spawn_thread("dialog-answer", [handler, answer = std::move(answer)](std::stop_token) mutable {
    if (*handler) (*handler)(std::move(answer));
  });
  if (worker) {
    // Detached: the caller's handler may wait for a settings fsync, which must not hold up the exit;
    // what it reaches (the application and its store) lives until _Exit ends the process.
    worker->detach();
  } else {
    // No thread to be had: the answer still comes, once, on this thread.
    err_line(line_prefix(product().name) + worker.error());
    run_guarded("Dialogantwort", [&] {
      if (*handler) (*handler)(std::move(answer));
    });
  }
}

void on_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  OpenDialog& dialog = *static_cast<OpenDialog*>(data);
  DialogAnswer answer;
  if (response >= 0 && std::size_t(response) < dialog.buttons.size()) {
    answer = {DialogAnswer::Kind::button, dialog.buttons[std::size_t(response)]};
  } else if (response == GTK_RESPONSE_OK) {
    answer.kind = DialogAnswer::Kind::ok;
  } else if (response == GTK_RESPONSE_YES) {
    answer.kind = DialogAnswer::Kind::yes;
  } else if (response == GTK_RESPONSE_NO) {
    answer.kind = DialogAnswer::Kind::no;
  }
  answer_dialog(dialog, std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// Destroyed without a response (its parent went): cancel.
void on_dialog_destroy(GtkWidget*, gpointer data) { answer_dialog(*static_cast<OpenDialog*>(data), {}); }

void delete_dialog(gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }

#ifdef QV_GTK_TEST_SEAMS
// The test's button, clicked once the dialog shows.
void answer_as_scripted(GtkWidget* widget, gpointer data) {
  const auto& buttons = static_cast<OpenDialog*>(data)->buttons;
  const auto found = std::ranges::find(buttons, *main_state().test.dialog_button);
  if (found != buttons.end()) gtk_dialog_response(GTK_DIALOG(widget), gint(found - buttons.begin()));
}
#endif

}  // namespace

void show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  GtkWindow* parent = dialog.parent.empty() ? nullptr : GTK_WINDOW(find_window(dialog.parent)->window);
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             dialog.warning          ? GTK_MESSAGE_WARNING
                                             : dialog.buttons.empty() ? GTK_MESSAGE_INFO
                                                                      : GTK_MESSAGE_QUESTION,
                                             dialog.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s",
                                             dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  // The dialog shows no icon and centres its text: a message narrower than the row of buttons would
  // leave a blank strip on either side. It starts at the left edge and wraps at the dialog's width.
  GList* labels = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_widget_set_halign(GTK_WIDGET(item->data), GTK_ALIGN_FILL);
    gtk_label_set_xalign(GTK_LABEL(item->data), 0);
  }
  g_list_free(labels);
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), gint(i));
  }
  auto* open = new OpenDialog{std::move(dialog.buttons), std::move(on_answer)};
  g_signal_connect_data(widget, "response", G_CALLBACK(on_dialog_response), open, nullptr, GConnectFlags(0));
  // The last handler to go frees the record, after the destroy handler has run.
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_dialog_destroy), open, delete_dialog, GConnectFlags(0));
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.dialog_button) g_signal_connect(widget, "map", G_CALLBACK(answer_as_scripted), open);
#endif
  gtk_widget_show(widget);
}

}  // namespace qv::platform::backend
