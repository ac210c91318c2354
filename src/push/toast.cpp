#include "push/toast.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "build_settings.hpp"
#include "push/activation.hpp"
#include "push/context.hpp"
#include "push/snooze.hpp"

namespace qv {
namespace {

struct KindKeywords {
  ToastKind kind;
  std::array<std::string_view, 6> keywords;  // empty entries end the list
};

constexpr std::array<KindKeywords, 6> kind_table{{
    {ToastKind::arena, {"arena", "challenge", "duel", "rival"}},
    {ToastKind::message, {"mail", "message", "postfach", "support"}},
    {ToastKind::learning, {"learn", "lesson", "training", "reminder", "spaced"}},
    {ToastKind::achievement, {"achievement", "badge", "leaderboard", "level", "xp", "streak"}},
    {ToastKind::security, {"security", "login", "passkey", "2fa", "password"}},
    {ToastKind::update, {"update", "release", "news", "announcement", "system"}},
}};

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// Shortest text that reads back as the same float, never with a decimal comma.
std::string number_text(float value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xml_escape(value);
  out += '"';
}

void text_element(std::string& out, std::string_view text) {
  out += "<text>";
  out += xml_escape(text);
  out += "</text>";
}

}  // namespace

ToastKind classify_toast_kind(std::string_view event_type) {
  const std::string type = ascii_lowercase(trim_unicode_whitespace(event_type));
  for (const KindKeywords& group : kind_table) {
    for (const std::string_view keyword : group.keywords) {
      if (!keyword.empty() && type.find(keyword) != std::string::npos) return group.kind;
    }
  }
  return ToastKind::other;
}

ToastKindTraits toast_kind_traits(ToastKind kind) {
  switch (kind) {
    case ToastKind::arena:
      return {"Arena", "Arena öffnen", ToastSound::im, ToastScenario::reminder};
    case ToastKind::message:
      return {"Postfach", "Nachricht öffnen", ToastSound::im, ToastScenario::standard};
    case ToastKind::learning:
      return {"Lernfortschritt", "Weiterlernen", ToastSound::reminder, ToastScenario::standard};
    case ToastKind::achievement:
      return {"Erfolg", "Erfolg ansehen", ToastSound::sms, ToastScenario::standard};
    case ToastKind::security:
      return {"Sicherheit", "Sicherheit öffnen", ToastSound::system_default, ToastScenario::reminder};
    case ToastKind::update:
      return {"QuenToriva Update", "Details öffnen", ToastSound::system_default, ToastScenario::standard};
    case ToastKind::other:
      break;
  }
  return {"QuenToriva", "Öffnen", ToastSound::system_default, ToastScenario::standard};
}

std::string_view toast_sound_source(ToastSound sound) {
  switch (sound) {
    case ToastSound::im:
      return "ms-winsoundevent:Notification.IM";
    case ToastSound::reminder:
      return "ms-winsoundevent:Notification.Reminder";
    case ToastSound::sms:
      return "ms-winsoundevent:Notification.SMS";
    case ToastSound::system_default:
      break;
  }
  return "";
}

float clamp_progress(float progress) {
  if (std::isnan(progress)) return 0.0F;
  return std::clamp(progress, 0.0F, 1.0F);
}

int progress_percent(float clamped) {
  // Ties to even: the default rounding mode of nearbyint.
  return static_cast<int>(std::nearbyint(static_cast<double>(clamp_progress(clamped)) * 100.0));
}

std::string progress_percent_text(float clamped) { return std::to_string(progress_percent(clamped)) + " %"; }

std::string toast_target_path(const WindowsPushEvent& event) {
  std::string target = trimmed(event.target_path);
  return target.empty() ? std::string("/") : target;
}

std::optional<ToastImage> find_toast_image(const std::optional<std::filesystem::path>& resource_folder,
                                           const std::filesystem::path& current_folder) {
  const auto candidate = [](const std::filesystem::path& folder) -> std::optional<ToastImage> {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(folder / toast_image_relative_path, error);
    if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return ToastImage{file, std::string(toast_image_alt_text)};
  };
  if (resource_folder) {
    if (auto image = candidate(*resource_folder)) return image;
  }
  return candidate(current_folder);
}

ToastContent make_toast_content(const WindowsPushEvent& event, std::string app_id, std::optional<ToastImage> image) {
  ToastContent content;
  content.app_id = std::move(app_id);
  content.kind = classify_toast_kind(event.event_type);
  const ToastKindTraits traits = toast_kind_traits(content.kind);
  content.title = trimmed(event.title);
  content.body = trimmed(event.body);
  const std::string subtitle = event.subtitle ? trimmed(*event.subtitle) : std::string();
  content.subtitle = subtitle.empty() ? std::string(traits.default_subtitle) : subtitle;
  content.sound = traits.sound;
  content.scenario = traits.scenario;
  content.buttons.push_back({std::string(traits.action_label), std::string(toast_open_arguments)});
  if (content.kind != ToastKind::security) {
    content.buttons.push_back({std::string(snooze_button_label), std::string(toast_later_arguments)});
  }
  content.image = std::move(image);
  if (event.progress) {
    ToastProgress progress;
    progress.value = clamp_progress(*event.progress);
    const std::string status = event.progress_status ? trimmed(*event.progress_status) : std::string();
    progress.status = status.empty() ? std::string("Fortschritt wird aktualisiert") : status;
    const std::string value_text = event.progress_value ? trimmed(*event.progress_value) : std::string();
    progress.value_text = value_text.empty() ? progress_percent_text(progress.value) : value_text;
    progress.title = trimmed(event.title);
    content.progress = std::move(progress);
    content.tag = "quentoriva-push-" + std::to_string(event.id);
  }
  return content;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = decode_utf8_at(text, i);
    if (c == invalid_code_point) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (!is_xml_char(c)) continue;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text.substr(start, i - start));
        break;
    }
  }
  return out;
}

std::string file_uri(const std::filesystem::path& path) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char byte : path.generic_string()) {
    const auto c = static_cast<unsigned char>(byte);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += byte;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string render_toast_xml(const ToastContent& content) {
  std::string xml = "<toast";
  if (!content.launch.empty()) attribute(xml, "launch", content.launch);
  if (content.long_duration) attribute(xml, "duration", "long");
  if (content.scenario == ToastScenario::reminder) attribute(xml, "scenario", "reminder");
  xml += "><visual><binding template=\"ToastGeneric\">";
  text_element(xml, content.title);
  text_element(xml, content.body);
  text_element(xml, content.subtitle);
  if (content.image) {
    xml += "<image placement=\"appLogoOverride\"";
    attribute(xml, "src", file_uri(content.image->file));
    attribute(xml, "alt", content.image->alt_text);
    xml += "/>";
  }
  if (content.progress) {
    xml += "<progress";
    attribute(xml, "title", content.progress->title);
    attribute(xml, "value", number_text(content.progress->value));
    attribute(xml, "valueStringOverride", content.progress->value_text);
    attribute(xml, "status", content.progress->status);
    xml += "/>";
  }
  xml += "</binding></visual>";
  if (const std::string_view sound = toast_sound_source(content.sound); !sound.empty()) {
    xml += "<audio";
    attribute(xml, "src", sound);
    xml += "/>";
  }
  xml += "<actions>";
  for (const ToastButton& button : content.buttons) {
    xml += "<action";
    attribute(xml, "content", button.label);
    attribute(xml, "arguments", button.arguments);
    attribute(xml, "activationType", "foreground");
    xml += "/>";
  }
  xml += "</actions></toast>";
  return xml;
}

std::expected<void, std::string> show_push_toast(PushContext& context, const WindowsPushEvent& event,
                                                 const std::string& target) {
  const PushPlatform& platform = context.platform;
  const std::optional<std::string> identity = platform.app_user_model_id ? platform.app_user_model_id() : std::nullopt;
  std::optional<ToastImage> image;
  if (!identity) {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    image = find_toast_image(platform.resource_folder ? platform.resource_folder() : std::nullopt,
                             error ? std::filesystem::path() : std::move(current));
  }
  const ToastContent content =
      make_toast_content(event, identity ? *identity : std::string(build::app_identifier), std::move(image));

  std::expected<void, Error> shown = fail(ErrorKind::other, "Keine Toasts verfügbar.");
  if (platform.show_toast) {
    const std::weak_ptr<PushContext> weak = context.self;
    ToastActivation activated = [weak, event = clone_windows_push_event(event), target](const std::string& arguments) {
      run_guarded("toast activation", [&] {
        if (const auto alive = weak.lock()) on_toast_activated(*alive, event, target, arguments);
      });
    };
    shown = platform.show_toast(content, render_toast_xml(content), std::move(activated));
  }
  if (shown) return {};
  auto fallback = show_windows_notification(context, content.title, content.body);
  if (fallback) return {};
  return std::unexpected("Erweiterte Windows-Benachrichtigung fehlgeschlagen: " + shown.error().message +
                         "; Fallback fehlgeschlagen: " + fallback.error().message);
}

void on_toast_activated(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                        const std::string& arguments) {
  if (arguments == toast_later_arguments) {
    if (auto snoozed = snooze_push_event(context, event); !snoozed) {
      err_line(std::string(push_line_prefix) + snoozed.error());
    }
    return;
  }
  if (context.platform.navigate_main_to_internal_path) context.platform.navigate_main_to_internal_path(target);
}

}  // namespace qv
