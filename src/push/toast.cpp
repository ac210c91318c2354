/*
 * Turns a push event into a desktop toast and handles the click on it. show_push_toast picks the
 * app id and image, lets make_toast_content build what is shown, and hands the desktop two
 * callbacks: one takes the result and falls back to the plain notification, the other leads a
 * click to on_toast_activated. Both hold the context weakly, so a toast that outlives it does not
 * keep it alive. The text and number helpers touch no shared state.
 */
#include "push/toast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "build_settings.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/snooze.hpp"

namespace qv {
namespace {

struct KindKeywords {
  ToastKind kind;
  std::array<std::string_view, 6> keywords;  // empty entries end the list
};

// Row order decides when keywords of several kinds occur: "arena_message" is arena, as that row
// comes first. A keyword matches anywhere in the type, so "export" counts as achievement through
// "xp". Keywords have to be lower case, because the type is lowered before the search.
constexpr std::array<KindKeywords, 6> kind_table{{
    {ToastKind::arena, {"arena", "challenge", "duel", "rival"}},
    {ToastKind::message, {"mail", "message", "postfach", "support"}},
    {ToastKind::learning, {"learn", "lesson", "training", "reminder", "spaced"}},
    {ToastKind::achievement, {"achievement", "badge", "leaderboard", "level", "xp", "streak"}},
    {ToastKind::security, {"security", "login", "passkey", "2fa", "password"}},
    {ToastKind::update, {"update", "release", "news", "announcement", "system"}},
}};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

}  // namespace

ToastKind classify_toast_kind(std::string_view event_type) {
  const std::string type = ascii_lowercase(trim_unicode_whitespace(event_type));
  for (const KindKeywords& group : kind_table) {
    for (const std::string_view keyword : group.keywords) {
      // Searching for an empty string succeeds in any text, so without the first test an unfilled
      // slot of the arena row would claim every type.
      if (!keyword.empty() && type.find(keyword) != std::string::npos) return group.kind;
    }
  }
  return ToastKind::other;
}

ToastKindTraits toast_kind_traits(ToastKind kind) {
  switch (kind) {
    case ToastKind::arena:
      return {"Arena", "Arena öffnen", platform::ToastScenario::reminder};
    case ToastKind::message:
      return {"Postfach", "Nachricht öffnen", platform::ToastScenario::standard};
    case ToastKind::learning:
      return {"Lernfortschritt", "Weiterlernen", platform::ToastScenario::standard};
    case ToastKind::achievement:
      return {"Erfolg", "Erfolg ansehen", platform::ToastScenario::standard};
    case ToastKind::security:
      return {"Sicherheit", "Sicherheit öffnen", platform::ToastScenario::reminder};
    case ToastKind::update:
      return {"QuenToriva Update", "Details öffnen", platform::ToastScenario::standard};
    case ToastKind::other:
      break;
  }
  return {"QuenToriva", "Öffnen", platform::ToastScenario::standard};
}

float clamp_progress(float progress) {
  // NaN compares false with both bounds, so std::clamp would return it unchanged and
  // progress_percent would convert it to int, which is undefined.
  if (std::isnan(progress)) return 0.0F;
  return std::clamp(progress, 0.0F, 1.0F);
}

// Clamps again, so a raw value is accepted too: 1.7 gives 100. A tie goes to the even neighbour:
// 0.125 is 12.5 and gives 12, while 0.375 is 37.5 and gives 38.
int progress_percent(float clamped) {
  // Ties to even: the default rounding mode of nearbyint.
  return static_cast<int>(std::nearbyint(static_cast<double>(clamp_progress(clamped)) * 100.0));
}

std::string progress_percent_text(float clamped) { return std::to_string(progress_percent(clamped)) + " %"; }

std::string shown_toast_text(std::string_view text) {
  // Removal comes before trimming, since a control character can hide a space at the edge: "\x01
  // Hi" becomes " Hi" and then "Hi".
  return std::string(trim_unicode_whitespace(without_control_characters(text)));
}

std::string toast_target_path(const WindowsPushEvent& event) {
  std::string target = trimmed(event.target_path);
  return target.empty() ? std::string("/") : target;
}

std::optional<platform::ToastImage> find_toast_image(const std::optional<std::filesystem::path>& resource_folder,
                                           const std::filesystem::path& current_folder) {
  // The error_code overloads turn a file system failure into "no image" instead of an exception,
  // so a missing logo cannot stop the toast.
  const auto candidate = [](const std::filesystem::path& folder) -> std::optional<platform::ToastImage> {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(folder / toast_image_relative_path, error);
    if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return platform::ToastImage{file, std::string(toast_image_alt_text)};
  };
  if (resource_folder) {
    if (auto image = candidate(*resource_folder)) return image;
  }
  return candidate(current_folder);
}

platform::Toast make_toast_content(const WindowsPushEvent& event, std::string app_id, std::optional<platform::ToastImage> image) {
  platform::Toast content;
  content.app_id = std::move(app_id);
  const ToastKind kind = classify_toast_kind(event.event_type);
  const ToastKindTraits traits = toast_kind_traits(kind);
  content.title = shown_toast_text(event.title);
  content.body = shown_toast_text(event.body);
  const std::string subtitle = event.subtitle ? shown_toast_text(*event.subtitle) : std::string();
  // Tested after the cleanup, so a subtitle of spaces or control characters alone also gets the
  // kind's default.
  content.subtitle = subtitle.empty() ? std::string(traits.default_subtitle) : subtitle;
  content.scenario = traits.scenario;
  content.open_label = std::string(toast_open_label);
  content.actions.push_back({std::string(traits.action_label), std::string(toast_open_arguments)});
  // A security toast offers the open action alone. For the others the snooze button comes second,
  // and its argument is the one on_toast_activated compares with.
  if (kind != ToastKind::security) {
    content.actions.push_back({std::string(snooze_button_label), std::string(toast_later_arguments)});
  }
  content.image = std::move(image);
  if (event.progress) {
    platform::ToastProgress progress;
    progress.value = clamp_progress(*event.progress);
    const std::string status = event.progress_status ? trimmed(*event.progress_status) : std::string();
    progress.status = status.empty() ? std::string("Fortschritt wird aktualisiert") : status;
    const std::string value_text = event.progress_value ? trimmed(*event.progress_value) : std::string();
    // Derived from the clamped value, so the text agrees with the bar: 1.7 is stored as 1 and
    // reads "100 %". A text supplied by the event wins, whatever the bar shows.
    progress.value_text = value_text.empty() ? progress_percent_text(progress.value) : value_text;
    progress.title = content.title;
    content.progress = std::move(progress);
    // Depends on the event id alone, so repeated progress toasts of one event share a tag: id 7
    // gives "quentoriva-push-7".
    content.tag = "quentoriva-push-" + std::to_string(event.id);
  }
  return content;
}

void show_push_toast(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                     PushShown shown) {
  const PushPlatform& desktop = context.platform;
  const std::optional<std::string> identity = desktop.app_user_model_id ? desktop.app_user_model_id() : std::nullopt;
  std::optional<platform::ToastImage> image;
  if (!identity) {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    // An unreadable current folder is passed as an empty path, and the resource folder is still
    // tried first.
    image = find_toast_image(desktop.resource_folder ? desktop.resource_folder() : std::nullopt,
                             error ? std::filesystem::path() : std::move(current));
  }
  const platform::Toast content =
      make_toast_content(event, identity ? *identity : std::string(build::app_identifier), std::move(image));

  const std::weak_ptr<PushContext> weak = context.self;
  // The toast failed: the plain notification, and the combined message if that fails too.
  auto fall_back = [weak, title = content.title, body = content.body, shown](std::expected<void, Error> toast) {
    if (toast) return shown({});
    const auto alive = weak.lock();
    // Carries the toast's error along, so that a second failure can report both messages. A
    // working fallback counts as shown and drops the first error.
    const auto combine = [shown, toast](std::expected<void, Error> fallback) {
      if (fallback) return shown({});
      shown(std::unexpected("Erweiterte Windows-Benachrichtigung fehlgeschlagen: " + toast.error().message +
                            "; Fallback fehlgeschlagen: " + fallback.error().message));
    };
    // Without the context there is no desktop left to notify through, so the fallback counts as
    // failed and `shown` still gets its answer.
    if (!alive) return combine(fail(ErrorKind::other, "Die Anwendung endet."));
    show_windows_notification(*alive, title, body, combine);
  };
  if (!desktop.show_toast) return fall_back(fail(ErrorKind::other, "Keine Toasts verfügbar."));
  // Kept until the toast is closed, perhaps thousands at once: a cut copy of the event.
  platform::ToastActivated activated = [weak, event = kept_push_event_copy(event),
                                        target = std::string(utf8_prefix(target, kept_event_text_limit))](
                                           const std::string& arguments) {
    run_guarded("toast activation", [&] {
      if (const auto alive = weak.lock()) on_toast_activated(*alive, event, target, arguments);
    });
  };
  // `fall_back` is passed as a copy because a refusal needs it again below. The desktop must
  // report a failure either by its return value or through the callback; using both would run
  // `shown` twice.
  auto refused = desktop.show_toast(content, std::move(activated), fall_back);
  if (!refused) fall_back(std::unexpected(refused.error()));
}

void on_toast_activated(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                        const std::string& arguments) {
  if (arguments == toast_later_arguments) {
    // The toast's caller has long been answered by now, so a failed snooze can only be written
    // out. The return below keeps "later" from also opening the target.
    if (auto snoozed = snooze_push_event(context, event); !snoozed) {
      err_line(std::string(push_line_prefix) + snoozed.error());
    }
    return;
  }
  if (context.platform.navigate_main_to_internal_path) context.platform.navigate_main_to_internal_path(target);
}

}  // namespace qv
