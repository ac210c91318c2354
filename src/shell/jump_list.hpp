// The four jump-list tasks and the routes their arguments open.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct JumpTask {
  std::string_view argument;
  std::string_view title;
  std::string_view description;
  std::string_view route;
};

inline constexpr std::array<JumpTask, 4> jump_tasks{{
    {"--jump=learn", "Lernen fortsetzen", "QuenToriva-Lernbereich öffnen", "/pellvorn-uebung/"},
    {"--jump=offline", "Offline-Lernen", "QuenToriva Offline-Lernen öffnen", "/offline-lernen/"},
    {"--jump=mailbox", "Postfach", "QuenToriva-Postfach öffnen", "/postfach/"},
    {"--jump=arena", "Arena", "QuenToriva-Arena öffnen", "/quiz/"},
}};

// The route of the first task (in table order) whose argument appears exactly among `arguments`.
std::optional<std::string_view> jump_argument_route(const std::vector<std::string>& arguments);

}  // namespace qv
