/*
 * Turns the page's callback into a push session and, where the platform reports an app identity, a
 * live channel. handle_push_callback checks the address and claims activation_running; the task it
 * starts trades code, state and verifier for a token, stores it, and then registers a channel with
 * it. Without a channel the activation still succeeds and polling remains the fallback. The flags
 * in the push state are atomics claimed by exchange, while the token, the pending registration and
 * the channel sit behind locks that are not held during service calls.
 */
#include "push/activation.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "build_settings.hpp"
#include "push/context.hpp"
#include "shell/bridge_addresses.hpp"
#include "push/login.hpp"
#include "push/push_state.hpp"
#include "push/session.hpp"
#include "push/tray_status.hpp"

namespace qv {
namespace {

bool is_host_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// Kind local keeps these failures apart from session_rejected and cancelled, which
// activate_windows_push treats differently.
ServiceFailure local_failure(std::string message) { return {ServiceFailureKind::local, one_line(message)}; }

// Clears the flag on every way out of the channel set-up.
struct ClearOnExit {
  std::atomic<bool>& flag;
  ~ClearOnExit() { flag.exchange(false); }
};

}  // namespace

std::function<void()> push_received_handler(std::weak_ptr<PushContext> context,
                                            void (*on_received)(PushContext&)) {
  return [context = std::move(context), on_received] {
    run_guarded("WNS-Benachrichtigung", [&] {
      // The strong reference from lock() keeps the context alive until on_received returns; the
      // handler itself holds only a weak one, so an installed handler does not prolong the
      // context's life.
      if (const auto alive = context.lock()) on_received(*alive);
    });
  };
}

bool is_valid_push_token(std::string_view token) { return is_one_time_code(token); }

bool is_push_channel_address(std::string_view address, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme)) return false;
  const std::string_view rest = address.substr(scheme.size());
  const std::string_view part = rest.substr(0, rest.find_first_of("/?#"));
  // The host bytes exclude ':', '@' and capitals, so an address with a port, user information or
  // an upper-case host is refused here.
  if (part.empty() || !std::ranges::all_of(part, is_host_byte)) return false;
  if (part.front() == '.' || part.back() == '.' || part.find("..") != std::string_view::npos) return false;
  if (part == host) return true;
  // The byte before the suffix must be a dot. With host "example.com" (11 bytes), "a.example.com"
  // (13) has '.' at index 1 and passes; "badexample.com" (14) has 'd' at index 2 and fails.
  return part.size() > host.size() && part.ends_with(host) && part[part.size() - host.size() - 1] == '.';
}

void handle_push_callback(PushContext& context, const Url& address) {
  std::optional<std::string> code = query_value(address, "code");
  std::optional<std::string> state = query_value(address, "state");
  if (!code || !state) {
    err_line(std::string(push_line_prefix) + "Code oder State fehlt.");
    return;
  }
  if (!is_one_time_code(*code) || !is_hex_state(*state)) {
    err_line(std::string(push_line_prefix) + "Callback besitzt ein ungültiges Format.");
    return;
  }
  WindowsPushState& push = *context.push;
  // From here on a refusal is silent: a repeated callback is no error, and the session or
  // activation already there stays as it is.
  if (current_push_session_token(push)) return;
  // The exchange tests and claims in one step, so two callbacks cannot both start a task.
  if (push.activation_running.exchange(true)) return;
  // Code and state move into the task because it may run after this call has returned. The context
  // is captured by reference and must therefore outlive the tasks it holds.
  const bool started = spawn_push_task(
      context, "qv-push-activate", [&context, code = std::move(*code), state = std::move(*state)](std::stop_token) {
        run_push_activation(context, code, state);
      });
  // No task will run to clear the flag, so it is released here; otherwise every later callback
  // would be turned away.
  if (!started) push.activation_running.exchange(false);
}

void run_push_activation(PushContext& context, const std::string& code, const std::string& state) {
  // Once the program stops, its aborted requests are no failure to show.
  auto activated = activate_windows_push(context, code, state);
  if (!activated && !context.push->stop.stop_requested()) {
    err_line(std::string(push_line_prefix) + activated.error());
    show_windows_notification(context, push_activation_failed_title, one_line(activated.error()));
  }
  // Cleared last, after a failure has been written and handed to the desktop, so no second
  // activation starts in between.
  context.push->activation_running.exchange(false);
}

std::expected<void, std::string> activate_windows_push(PushContext& context, const std::string& code,
                                                       const std::string& state) {
  WindowsPushState& push = *context.push;
  // A copy taken under the lock, which ends with the block, so the service call below does not
  // hold up other users of the registration.
  PendingPushRegistration registration;
  {
    auto held = push.pending_registration.lock();
    if (!held) return std::unexpected(std::string("Der Windows-Push-Status konnte nicht gelesen werden."));
    if (!**held) return std::unexpected(std::string("Die Windows-Push-Registrierung wurde nicht vorbereitet."));
    registration = ***held;
  }
  // The state must match the prepared one before anything is sent; a callback that belongs to
  // another registration never gets the verifier out.
  if (state != registration.state) {
    return std::unexpected(std::string("Die Sicherheitsprüfung der Windows-Push-Registrierung stimmt nicht überein."));
  }

  static constexpr ServiceMessages messages{
      .unreachable = "Die Windows-Push-Registrierung konnte den Server nicht erreichen: {}",
      .invalid_answer = "Die Antwort der Windows-Push-Registrierung ist ungültig: {}",
      .rejected = "Windows-Push konnte nicht aktiviert werden (HTTP {}).",
  };
  const std::array<std::string, 2> secrets{registration.verifier, code};
  const std::string body = json_text_object({{"code", code},
                                             {"state", state},
                                             {"device_id", registration.device_id},
                                             {"verifier", registration.verifier},
                                             {"app_version", app_version}});
  auto answer = push_service_call(context, {.method = "POST", .endpoint = endpoint::push_exchange, .body = body},
                                  exchange_answer_shape, messages, secrets);
  if (!answer) return std::unexpected(std::move(answer.error().message));
  if (!answer->token || !is_valid_push_token(*answer->token)) {
    return std::unexpected(std::string("Der Server hat kein gültiges Windows-Push-Token geliefert."));
  }
  const std::string token = std::move(*answer->token);
  {
    // Stored before the channel is tried, so the session exists even when the channel fails. The
    // local copy serves the registration without taking the lock again.
    auto held = push.session_token.lock();
    if (!held) return std::unexpected(std::string("Das Windows-Push-Token konnte nicht gespeichert werden."));
    **held = token;
  }

  bool session_rejected = false;
  const std::optional<std::string> identity =
      context.platform.app_user_model_id ? context.platform.app_user_model_id() : std::nullopt;
  if (!identity) {
    const std::string mode = context.platform.execution_mode_label ? context.platform.execution_mode_label() : "";
    out_line("QuenToriva: Ausführungsmodus: " + mode +
             ". Keine Package Identity; WNS-Echtzeit ist hier nicht verfügbar. Polling-Fallback bleibt aktiv.");
  } else if (auto channel = register_wns_channel(context, token); !channel) {
    // A channel failure is not returned: realtime is marked off and the function still succeeds. A
    // cancelled call writes no line, and a rejected session only suppresses the announcement
    // below.
    push.realtime_active.exchange(false);
    if (channel.error().kind != ServiceFailureKind::cancelled) {
      err_line("QuenToriva WNS nicht verfügbar: " + channel.error().message + " Polling-Fallback bleibt aktiv.");
    }
    session_rejected = channel.error().kind == ServiceFailureKind::session_rejected;
  }
  // The exchange comes second in the condition, so a rejected session leaves the flag untouched
  // and a later successful activation can still announce itself, once.
  if (!session_rejected && !push.session_announced.exchange(true)) {
    out_line("QuenToriva: Windows-Push wurde für diese App-Sitzung aktiviert.");
  }
  return {};
}

std::expected<void, ServiceFailure> register_wns_channel(PushContext& context, const std::string& token) {
  const PushPlatform& platform = context.platform;
  WindowsPushState& push = *context.push;
  if (!platform.app_user_model_id || !platform.app_user_model_id()) {
    return std::unexpected(
        local_failure("WNS-Echtzeit benötigt eine paketierte QuenToriva-App mit Microsoft-Store-Identität."));
  }
  // A second caller gets success while the first is still at work, so success does not prove that
  // a channel is active.
  if (push.channel_setup_running.exchange(true)) return {};
  // Built only after the flag has been claimed; placed earlier, a caller turned away above would
  // clear the flag of the set-up still running.
  const ClearOnExit clear{push.channel_setup_running};

  if (!platform.request_push_channel) {
    return std::unexpected(local_failure("Der Windows-WNS-Kanal konnte nicht angefordert werden: Kein Push-Dienst."));
  }
  auto requested = platform.request_push_channel();
  if (!requested) {
    return std::unexpected(
        local_failure("Der Windows-WNS-Kanal konnte nicht angefordert werden: " + requested.error().message));
  }
  auto made = requested->wait ? requested->wait() : fail(ErrorKind::other, "Keine Antwort des Push-Dienstes.");
  // An empty channel pointer counts as a failure too, so the code below can dereference it.
  if (made && !*made) made = fail(ErrorKind::other, "Kein Kanal geliefert.");
  if (!made) {
    return std::unexpected(local_failure("Der Windows-WNS-Kanal konnte nicht erstellt werden: " + made.error().message));
  }
  const std::shared_ptr<PushChannel> channel = std::move(*made);

  // From here on every failure lets go of the channel only after closing it.
  std::optional<std::uint64_t> registration;
  // Captures registration by reference: it is empty until the handler is installed, and
  // close_push_channel then gets the value set by that time.
  const auto give_up = [&](ServiceFailure failure) -> std::expected<void, ServiceFailure> {
    close_push_channel(*channel, registration);
    return std::unexpected(std::move(failure));
  };

  auto uri = channel->uri ? channel->uri() : fail(ErrorKind::other, "Keine Adresse.");
  if (!uri) return give_up(local_failure("Die WNS-Kanaladresse ist nicht verfügbar: " + uri.error().message));
  if (!is_push_channel_address(*uri, build::wns_channel_host)) {
    return give_up(local_failure("Windows hat eine unerwartete WNS-Kanaladresse geliefert."));
  }

  static constexpr ServiceMessages messages{
      .unreachable = "Der WNS-Kanal konnte nicht bei QuenToriva registriert werden: {}",
      .invalid_answer = "Ungültige Antwort der WNS-Kanalregistrierung: {}",
      .rejected = "Der WNS-Kanal wurde mit HTTP {} abgewiesen.",
  };
  auto answer = push_service_call(
      context,
      {.method = "POST",
       .endpoint = endpoint::push_channel,
       .token = token,
       .body = json_text_object({{"channel_uri", *uri}, {"app_version", app_version}})},
      status_answer_shape, messages);
  // The service's failure is passed on with its own kind, which activate_windows_push needs to
  // recognise a rejected or cancelled call.
  if (!answer) return give_up(std::move(answer.error()));
  if (answer->tray) apply_tray_status(context, *answer->tray);

  const std::weak_ptr<PushContext> weak = context.self;
  auto added = channel->add_received_handler
                   ? channel->add_received_handler(push_received_handler(weak, on_push_notification_received))
                   : fail(ErrorKind::other, "Keine Ereignisse verfügbar.");
  if (!added) {
    return give_up(local_failure("Der WNS-Ereignishandler konnte nicht registriert werden: " + added.error().message));
  }
  registration = *added;

  // Called only once the new channel is registered and has its handler, so every earlier failure
  // returns without touching the stored one. It also stays outside the locks taken below.
  stop_wns_channel(context);

  {
    auto stored = push.wns_channel.lock();
    if (!stored) return give_up(local_failure("Der WNS-Kanal konnte nicht gespeichert werden."));
    **stored = channel;
    // Taken while the channel's lock is still held, so channel and handler registration change
    // together. Code needing both locks must take them in this order.
    auto handler = push.wns_receive_registration.lock();
    if (!handler) {
      **stored = nullptr;
      // Undoes the store and releases the lock first, so that give_up closes the channel without
      // holding it.
      stored.reset();
      return give_up(local_failure("Der WNS-Ereignisstatus konnte nicht gespeichert werden."));
    }
    **handler = registration;
  }

  // Reached only with channel and registration both stored; realtime goes on before polling goes
  // off, so there is no moment with both flags off in between.
  push.realtime_active.exchange(true);
  push.polling_active.exchange(false);
  out_line("QuenToriva: WNS-Echtzeitkanal ist aktiv; Polling-Fallback pausiert.");
  return {};
}

}  // namespace qv
