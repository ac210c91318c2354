// The desktop as the push code sees it (PushPlatform), kept in memory: it records what the code
// asked for and can be told to fail each call. Push channels deliver from a thread of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/push_platform.hpp"
#include "push/service_call.hpp"
#include "push/toast.hpp"
#include "support/wait.hpp"

namespace qv::test {

// Service options under which nothing reaches a network: the service host leads to a closed local port.
inline PushServiceOptions offline_push_service() {
  // The entry pairs port 443 of the service host with a port on the loopback address.
  return {.connect_to = {std::string(build::service_host) + ":443:127.0.0.1:9"}};
}

// show_push_toast, waited for: the desktop's answer (or none when it never answers).
inline std::expected<void, std::string> show_push_toast_now(PushContext& context, const WindowsPushEvent& event,
                                                            const std::string& target) {
  // The promise cannot be copied, so the callback holds it through a shared pointer. It may run
  // only once, since a second set_value throws.
  auto answered = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto answer = answered->get_future();
  show_push_toast(context, event, target,
                  [answered](std::expected<void, std::string> shown) { answered->set_value(std::move(shown)); });
  return answer.get();
}

// State of one channel, shared between the test and the PushChannel functions that make_channel()
// builds on it. The mutex guards the fields because deliveries come from another thread.
struct FakePushChannel {
  std::mutex mutex;
  std::string uri;
  std::optional<Error> uri_error;
  std::optional<Error> add_error;
  std::function<void()> handler;
  // Set when a handler is added and kept after its removal, so that handler_removed() can still
  // compare it.
  std::optional<std::uint64_t> registration;
  std::vector<std::uint64_t> removed;
  int closes = 0;

  // Calls the installed handler on a thread of its own, as the push service does; false without one.
  bool deliver() {
    // Copied under the lock but run without it: a handler that reads the uri or removes itself
    // locks the same mutex and would deadlock otherwise.
    std::function<void()> current;
    {
      std::lock_guard held(mutex);
      current = handler;
    }
    if (!current) return false;
    std::thread delivery(current);
    // Joined, so whatever the handler did itself is visible to the test once deliver() returns.
    delivery.join();
    return true;
  }
  bool closed() {
    std::lock_guard held(mutex);
    return closes > 0;
  }
  // The handler was installed and removed again by its registration.
  bool handler_removed() {
    std::lock_guard held(mutex);
    // Exactly one removal with the matching token counts; a second removal, or one with another
    // token, gives false.
    return registration && removed.size() == 1 && removed[0] == *registration && !handler;
  }
};

struct FakePushPlatform {
  struct Notification {
    std::string title;
    std::string body;
  };

  struct Toast {
    platform::Toast content;
    platform::ToastActivated on_activated;
  };

  // Guards the fields below; mutable so that the const readers can lock it too.
  mutable std::mutex mutex;
  // What the code did.
  std::vector<Toast> toasts;
  std::vector<std::string> internal_navigations;
  std::vector<std::string> opened;
  std::vector<Notification> notifications;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  int main_window_shown = 0;
  std::vector<std::shared_ptr<FakePushChannel>> channels;
  // Counts refused requests as well, since it goes up before request_error is looked at.
  int channel_requests = 0;
  // How the desktop answers.
  std::optional<Error> toast_error;
  std::vector<std::string> refused_titles;  // toasts and notifications with these titles fail
  // Because it runs unlocked and before the errors are checked, it can still change how the toast
  // being shown is answered.
  std::function<void(const platform::Toast&)> during_toast;  // runs inside show_toast, unlocked
  std::optional<std::filesystem::path> resources;
  std::optional<Error> open_error;
  std::optional<Error> notification_error;
  std::optional<Error> navigation_error;
  // When false, navigating and evaluating scripts both fail with not_found, and navigation_error
  // is not consulted.
  bool main_webview = true;
  std::optional<std::string> identity;
  std::string channel_uri = "https://db5p.notify.windows.com/?token=AwYAAAD";
  // The errors strike at successive stages: request_error at the request, wait_error when the
  // pending channel is waited for, uri_error and add_error on the finished channel. The last two
  // and channel_uri are copied when the channel is made, so later changes reach only later
  // channels.
  std::optional<Error> request_error;
  std::optional<Error> wait_error;
  std::optional<Error> uri_error;
  std::optional<Error> add_error;
  // Set: what the desktop answers to toasts and notifications waits for answer_held().
  bool hold_answers = false;
  std::vector<NotificationShown> held_answers;

  // Gives every held answer `result`, from a thread of its own as a desktop's service would; how many.
  std::size_t answer_held(std::expected<void, Error> result) {
    std::vector<NotificationShown> answers;
    {
      std::lock_guard held(mutex);
      // Emptying the list under the lock gives each answer once. The callbacks then run unlocked
      // and may call the platform again; an answer held meanwhile stays for the next call.
      answers = std::exchange(held_answers, {});
    }
    std::thread answering([&] {
      for (const NotificationShown& answer : answers) answer(result);
    });
    answering.join();
    return answers.size();
  }

  // Waits (a generous bound) until `count` answers are held.
  bool wait_for_held(std::size_t count) const {
    // The lock is held only inside the predicate, so the code under test can add answers between
    // checks.
    return eventually("held toast answers", [&] {
      std::lock_guard held(mutex);
      return held_answers.size() >= count;
    });
  }

  // Copies one field under the lock, for example read(&FakePushPlatform::opened), so the test can
  // examine it while other threads go on recording.
  template <class T>
  T read(T FakePushPlatform::*field) const {
    std::lock_guard held(mutex);
    return this->*field;
  }
  std::vector<platform::Toast> toast_contents() const {
    std::lock_guard held(mutex);
    std::vector<platform::Toast> out;
    for (const Toast& toast : toasts) out.push_back(toast.content);
    return out;
  }
  // Chooses on the toast at `index` as the user would: the activation runs on a thread of its own.
  void activate(std::size_t index, std::string arguments) {
    // The activation is copied out and run unlocked, as it may navigate or open something and so
    // lock the mutex itself. An index without a toast throws std::out_of_range.
    platform::ToastActivated activation;
    {
      std::lock_guard held(mutex);
      activation = toasts.at(index).on_activated;
    }
    std::thread click([&] { activation(arguments); });
    click.join();
  }
  std::shared_ptr<FakePushChannel> last_channel() const {
    std::lock_guard held(mutex);
    return channels.empty() ? nullptr : channels.back();
  }

  // Builds the functions handed to the push code. They capture this object by pointer, so it must
  // outlive the returned PushPlatform and any copy or pending channel wait taken from it.
  PushPlatform platform() {
    PushPlatform p;
    p.open_in_browser = [this](const Url& address) -> std::expected<void, Error> {
      std::lock_guard held(mutex);
      // Recorded before the error is checked, so `opened` also holds attempts that failed;
      // notifications, toasts and navigations are recorded only when accepted.
      opened.push_back(address.href());
      if (open_error) return std::unexpected(*open_error);
      return {};
    };
    p.show_notification = [this](const std::string& title, const std::string& body,
                                 NotificationShown shown) -> std::expected<void, Error> {
      {
        std::lock_guard held(mutex);
        if (notification_error) return std::unexpected(*notification_error);
        if (refused(title)) return std::unexpected(Error{ErrorKind::other, "Benachrichtigung abgelehnt."});
        notifications.push_back({title, body});
        // A held notification is already recorded and the call succeeds; only its answer is
        // outstanding.
        if (hold_answers) {
          held_answers.push_back(std::move(shown));
          return {};
        }
      }
      // Answered after the lock is released, on the caller's thread and before the call returns,
      // so the callback may use the platform again.
      shown({});
      return {};
    };
    p.show_main_window = [this] {
      std::lock_guard held(mutex);
      ++main_window_shown;
    };
    p.navigate_main_webview = [this](const Url& address) -> std::expected<void, Error> {
      std::lock_guard held(mutex);
      if (!main_webview) return std::unexpected(Error{ErrorKind::not_found, "Keine Web-Ansicht \"main\"."});
      // An engine's error names the address it could not load.
      if (navigation_error) {
        // Keeps the kind and appends the address: message "failed" for address A becomes "failed
        // A". Tests can thus see whether an address leaks into what the code reports.
        return std::unexpected(Error{navigation_error->kind, navigation_error->message + " " + address.href()});
      }
      navigations.push_back(address.href());
      return {};
    };
    p.evaluate_in_main = [this](const std::string& script) -> std::expected<void, Error> {
      std::lock_guard held(mutex);
      if (!main_webview) return std::unexpected(Error{ErrorKind::not_found, "Keine Web-Ansicht \"main\"."});
      scripts.push_back(script);
      return {};
    };
    p.app_user_model_id = [this] {
      std::lock_guard held(mutex);
      return identity;
    };
    p.execution_mode_label = [] { return std::string("Desktop-Installation ohne Store-Paket"); };
    p.runtime_name = [] { return std::string("gtk"); };
    p.request_push_channel = [this]() -> std::expected<PendingPushChannel, Error> {
      std::lock_guard held(mutex);
      ++channel_requests;
      if (request_error) return std::unexpected(*request_error);
      // The channel is made only when wait() runs, so a request alone raises channel_requests but
      // leaves `channels` unchanged.
      return PendingPushChannel{.wait = [this]() -> std::expected<std::shared_ptr<PushChannel>, Error> {
        return make_channel();
      }};
    };
    p.show_toast = [this](const platform::Toast& content, platform::ToastActivated on_activated,
                          NotificationShown shown) -> std::expected<void, Error> {
      std::function<void(const platform::Toast&)> during;
      {
        std::lock_guard held(mutex);
        // Copied so that the hook runs without the lock and may itself use the platform or set its
        // fields under the mutex.
        during = during_toast;
      }
      if (during) during(content);
      {
        std::lock_guard held(mutex);
        if (toast_error) return std::unexpected(*toast_error);
        if (refused(content.title)) return std::unexpected(Error{ErrorKind::other, "Toast abgelehnt."});
        // The activation is stored with the content so that activate() can run it later, even
        // while the toast's answer is still held.
        toasts.push_back({content, std::move(on_activated)});
        if (hold_answers) {
          held_answers.push_back(std::move(shown));
          return {};
        }
      }
      shown({});
      return {};
    };
    p.resource_folder = [this] {
      std::lock_guard held(mutex);
      return resources;
    };
    p.navigate_main_to_internal_path = [this](const std::string& path) {
      std::lock_guard held(mutex);
      internal_navigations.push_back(path);
    };
    return p;
  }

 private:
  // Reads refused_titles without locking, so the caller must hold the mutex. Titles must match
  // exactly.
  bool refused(const std::string& title) const {
    for (const std::string& refused_title : refused_titles) {
      if (refused_title == title) return true;
    }
    return false;
  }

  // Takes the mutex itself, so it must be called without it. On wait_error no channel is recorded.
  std::expected<std::shared_ptr<PushChannel>, Error> make_channel() {
    std::lock_guard held(mutex);
    if (wait_error) return std::unexpected(*wait_error);
    auto fake = std::make_shared<FakePushChannel>();
    fake->uri = channel_uri;
    fake->uri_error = uri_error;
    fake->add_error = add_error;
    // The list and the channel's functions share ownership of the fake, so a test can inspect it
    // after the code has dropped its PushChannel.
    channels.push_back(fake);
    auto channel = std::make_shared<PushChannel>();
    channel->uri = [fake]() -> std::expected<std::string, Error> {
      std::lock_guard held(fake->mutex);
      if (fake->uri_error) return std::unexpected(*fake->uri_error);
      return fake->uri;
    };
    channel->add_received_handler = [fake](std::function<void()> handler) -> std::expected<std::uint64_t, Error> {
      std::lock_guard held(fake->mutex);
      if (fake->add_error) return std::unexpected(*fake->add_error);
      fake->handler = std::move(handler);
      // The token is a fixed base plus the low 16 bits of the fake's address: an address ending in
      // 0x1a40 gives 0x5eed1a40. It is never zero and stays the same if a handler is added again
      // to this channel.
      fake->registration = 0x5eed0000u + static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(fake.get()) & 0xffff);
      return *fake->registration;
    };
    channel->remove_received_handler = [fake](std::uint64_t registration) -> std::expected<void, Error> {
      std::lock_guard held(fake->mutex);
      fake->removed.push_back(registration);
      // A removal with another token, or before any handler was added, is recorded and succeeds
      // but leaves the handler alone.
      if (fake->registration == registration) fake->handler = nullptr;
      return {};
    };
    channel->close = [fake]() -> std::expected<void, Error> {
      std::lock_guard held(fake->mutex);
      // Closing only counts; the handler stays installed, so deliver() still reaches it if the
      // code did not remove it.
      ++fake->closes;
      return {};
    };
    return channel;
  }
};

}  // namespace qv::test
