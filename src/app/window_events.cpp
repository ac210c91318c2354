#include "app/window_events.hpp"

#include <string>

#include "app/main_window.hpp"
#include "config/app_config.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "push/session.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/close_dialog.hpp"
#include "shell/document_window.hpp"
#include "shell/settings_store.hpp"
#include "shell/system_settings.hpp"
#include "shell/window_routes.hpp"
#include "tabs/tab_activation.hpp"

namespace qv {
namespace {

void ask_how_to_close(App& app) {
  // One dialog at a time: a second close request while it is open does nothing.
  if (app.close_dialog.open.exchange(true)) return;
  auto shown = platform::show_message_dialog(
      close_dialog(), [&app](platform::DialogAnswer answer) { on_close_dialog_answer(app, answer); });
  // A dialog that never showed never answers: closing must work again.
  if (!shown) app.close_dialog.open.store(false);
}

void on_main_close_requested(App& app) {
  switch (read_close_behavior(app.settings)) {
    case CloseBehavior::Quit:
      platform::exit_app(0);
      break;
    case CloseBehavior::Background:
      send_main_window_to_background();
      break;
    case CloseBehavior::Ask:
      ask_how_to_close(app);
      break;
  }
}

}  // namespace

bool handle_main_window_event(App& app, std::string_view label, platform::WindowEvent event) {
  using platform::WindowEvent;
  if (label == main_window_label) {
    switch (event) {
      case WindowEvent::close_requested:
        on_main_close_requested(app);
        return false;
      case WindowEvent::resized:
        relayout_child_tabs();
        break;
      case WindowEvent::focus_gained:
        if (app.push_context) spawn_tray_refresh_on_focus(*app.push_context);
        break;
      case WindowEvent::maximized_changed:
        // Also a change the window manager made on its own, and one that came after the route's answer.
        apply_window_state_script();
        break;
      case WindowEvent::focus_lost:
      case WindowEvent::moved:
      case WindowEvent::destroyed:
        break;
    }
    return true;
  }
  if (label == document_window_label && event == WindowEvent::destroyed) show_main_window(app);
  return true;
}

void on_close_dialog_answer(App& app, const platform::DialogAnswer& answer) {
  app.close_dialog.open.store(false);
  switch (classify_close_dialog_answer(answer)) {
    case CloseDialogChoice::Background: {
      (void)write_close_behavior(app.settings, CloseBehavior::Background);
      const std::string behavior(close_behavior_name(read_close_behavior(app.settings)));
      const bool autostart = read_autostart_enabled();
      // The page answer and the window request belong to the main thread.
      (void)platform::run_on_main([&app, behavior, autostart] {
        apply_system_settings_script(app, main_window_label, behavior, autostart);
        send_main_window_to_background();
      });
      break;
    }
    case CloseDialogChoice::Quit:
      (void)write_close_behavior(app.settings, CloseBehavior::Quit);
      platform::exit_app(0);
      break;
    case CloseDialogChoice::Nothing:
      break;
  }
}

}  // namespace qv
