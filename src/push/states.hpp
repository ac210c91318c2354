// The state records of the login, push and tray code, and the context that holds them: types
// only, so that every unit can name them without reaching another unit's functions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/http.hpp"
#include "base/tasks.hpp"
#include "push/push_event.hpp"
#include "push/push_platform.hpp"

namespace qv {

struct SettingsStore;
struct BackgroundWriter;

// Test seams for every client the push code builds: one more trusted CA file, connect-to entries
// (see HttpClientOptions) and a shorter time limit. Product code leaves them empty.
struct PushServiceOptions {
  std::string extra_ca_file{};
  std::vector<std::string> connect_to{};
  std::chrono::milliseconds test_timeout{0};  // zero: the client's own limit
};

inline constexpr std::chrono::seconds push_poll_interval{15};

struct PushPollingOptions {
  std::chrono::nanoseconds interval = push_poll_interval;
  // Waits between two cycles; false when the stop was requested. Empty: the context's clock.
  std::function<bool(std::chrono::nanoseconds duration, std::stop_token stop)> sleep{};
};

struct PendingPasskeyLogin {
  std::string state;     // 64 lower-case hexadecimal digits
  std::string verifier;  // 128 base64url characters; never leaves the program but to the service
  std::chrono::steady_clock::time_point started_at;
};

// At most one login is pending.
struct PasskeyLoginState {
  Guarded<std::optional<PendingPasskeyLogin>> pending;
};

inline constexpr std::string_view default_daily_target_path = "/pellvorn-uebung/?spaced=1";

struct NativeTrayRuntimeState {
  Guarded<std::string> daily_target_path{std::string(default_daily_target_path)};
};

// The five status entries of the tray menu, in menu order.
struct TrayStatusLines {
  std::string connection = "Verbindung: Wird geprüft";
  std::string daily = "Tagesaufgabe";
  std::string assignments = "Aufgaben";
  std::string mailbox = "Postfach";
  std::string arena = "Arena";
  bool operator==(const TrayStatusLines&) const = default;
};

// The tray's status lines as kept here; the tray menu shows them once it exists.
struct TrayStatusMenuItems {
  Guarded<TrayStatusLines> lines;
  // Shows a line's new text in the menu entry with this id, called under the lines' lock so that
  // the menu takes the changes in their order; never waits for the main thread, never throws.
  // Empty: the texts are only kept here.
  std::function<void(std::string_view id, const std::string& text)> show;
};

struct PendingPushRegistration {
  std::string device_id;  // as stored, or a new lower-case hyphenated UUID
  std::string state;      // 64 lower-case hexadecimal digits
  std::string challenge;  // sha256_base64url of the verifier
  std::string verifier;   // 128 characters; leaves the program only in the push exchange's body
};

// One snoozed event as the list keeps it.
struct SnoozeEntry {
  SnoozedWindowsPushEvent snoozed;
  std::size_t stored_bytes = 0;  // of its JSON as the stored list writes it
  std::uint64_t serial = 0;      // unique in the run: a snooze anew is another entry
  bool showing = false;          // its due toast is out, the answer not yet in
};

// The snoozed events, read from the settings store once and kept here; a change is written behind
// it (coalesced: the writer takes the newest list when it runs).
struct SnoozeList {
  bool loaded = false;
  std::list<SnoozeEntry> entries;  // in the order snoozed
  std::unordered_map<std::uint64_t, std::list<SnoozeEntry>::iterator> by_id;
  std::size_t entry_bytes = 0;  // the sum of the entries' stored_bytes
  std::uint64_t next_serial = 0;
  std::uint64_t changes = 0;  // every change counts
  std::uint64_t saved = 0;    // the changes the store holds
};

// The polled events whose toast is out, and those shown whose acknowledgement is still to send.
struct PolledToasts {
  std::set<std::uint64_t> showing;
  std::vector<std::uint64_t> to_acknowledge;
};

// What the push feature keeps in memory: the push HTTP client, the registration prepared at start,
// the session token (never written anywhere), the ids of events shown, the push channel with its
// handler registration, the snooze lock and the flags. Every field has its own guard.
struct WindowsPushState {
  // Requested when the program stops: every request of `client` in flight ends at once.
  std::stop_source stop;
  HttpClient client;
  Guarded<std::optional<PendingPushRegistration>> pending_registration;
  Guarded<std::optional<std::string>> session_token;
  Guarded<std::set<std::uint64_t>> seen_event_ids;
  Guarded<std::shared_ptr<PushChannel>> wns_channel;  // null: none
  Guarded<std::optional<std::uint64_t>> wns_receive_registration;
  Guarded<SnoozeList> snoozes;
  Guarded<PolledToasts> polled;
  std::atomic<bool> activation_running{false};
  std::atomic<bool> session_announced{false};
  std::atomic<bool> channel_setup_running{false};
  std::atomic<bool> realtime_active{false};
  std::atomic<bool> polling_active{false};
};

// Everything the login, push and tray code reaches: the desktop's callables, the settings store,
// the managed states, the clock and the background tasks.
struct PushContext {
  PushPlatform platform;
  SettingsStore* settings = nullptr;
  PushServiceOptions service;
  Clock clock;
  std::shared_ptr<WindowsPushState> push;
  std::shared_ptr<PasskeyLoginState> passkey;
  std::shared_ptr<NativeTrayRuntimeState> tray_runtime;
  Guarded<std::shared_ptr<TrayStatusMenuItems>> tray_items;  // null until the tray menu exists
  std::weak_ptr<PushContext> self;  // for callbacks of the desktop that may come late
  PushPollingOptions polling;        // how the program's polling loop waits
  BackgroundWriter* file_writer = nullptr;  // writes the snooze list; none: written at once
  TaskGroup tasks;  // its tasks end before anything above goes
  TaskGroup loops;  // last: the polling loop, which may start tasks, ends first
};

}  // namespace qv
