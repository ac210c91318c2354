// The kind of error each refusal reports on every backend: a main-thread call from another thread
// is wrong_thread, an unknown label not_found (also before a bad argument), a refused argument
// invalid_argument.
#include "contract.hpp"
#include "platform/dialogs.hpp"
#include "platform/monitors.hpp"
#include "platform/notifications.hpp"
#include "platform/os_facts.hpp"
#include "platform/push_channel.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

#include <cstdint>
#include <ostream>

namespace qv::contract {
namespace {

using qv::ErrorKind;

// Calls the platform functions in ways they must refuse and compares the kind of error with the
// one in the table. A row names the thread to call from, and its call goes through kind_of, which
// gives an empty optional on success, so an unexpected success fails the row too. The
// parameterized test passes each row to run_row. Rows share the window behind main_label and the
// web view behind tab_label, so a row must leave both as it found them.
struct KindRow {
  std::string name;
  From from;
  std::function<std::optional<ErrorKind>()> call;
  ErrorKind expected;
};

// Has to stay in the namespace of KindRow: googletest finds it by argument-dependent lookup and
// then prints a row's name instead of its raw bytes.
void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }

// Some rows carry two faults to fix which one is reported. A size of 0 by 0 gives not_found for an
// unknown label but invalid_argument for main_label, so the label has to be looked up before the
// size is judged.
std::vector<KindRow> kind_rows() {
  using enum From;
  using enum ErrorKind;
  // The wide buffer has exactly the 20000 bytes that 5000 by 1 pixels need, which leaves the width
  // as the reason for refusal. The other has 1024 bytes, right for 16 by 16, but its row claims 32
  // by 32, which needs 4096. The lambdas capture these by value because they run after this
  // function has returned.
  const std::vector<std::uint8_t> icon(16 * 16 * 4, 0x80), wide(5000 * 4, 0x80);
  // Windows and web views answer differently to each other's labels: window_show finds no window
  // under tab_label, while webview_close knows main_label but refuses it as an argument.
  return {
      // A main-thread call from another thread.
      {"wrong_thread_window_show", other_thread, [] { return kind_of(platform::window_show(main_label)); }, wrong_thread},
      {"wrong_thread_window_is_maximized", other_thread,
       [] { return kind_of(platform::window_is_maximized(main_label)); }, wrong_thread},
      {"wrong_thread_navigate", other_thread,
       [] { return kind_of(platform::navigate(main_label, address(main_address))); }, wrong_thread},
      {"wrong_thread_webview_set_size", other_thread,
       [] { return kind_of(platform::webview_set_size(tab_label, 400, 300)); }, wrong_thread},
      {"wrong_thread_primary_monitor", other_thread, [] { return kind_of(platform::primary_monitor()); },
       wrong_thread},
      {"wrong_thread_show_message_dialog", other_thread,
       [] { return kind_of(platform::show_message_dialog({"T", "M", {}, ""}, nullptr)); }, wrong_thread},
      // A label nobody made, also before a bad argument.
      {"not_found_window_show", main_thread, [] { return kind_of(platform::window_show(unknown)); }, not_found},
      {"not_found_window_set_size_zero", main_thread, [] { return kind_of(platform::window_set_size(unknown, 0, 0)); },
       not_found},
      {"not_found_window_show_child_web_view", main_thread, [] { return kind_of(platform::window_show(tab_label)); },
       not_found},
      {"not_found_webview_set_size_nan", main_thread,
       [] { return kind_of(platform::webview_set_size(unknown, nan, 1)); }, not_found},
      {"not_found_evaluate_script", main_thread, [] { return kind_of(platform::evaluate_script(unknown, "1")); },
       not_found},
      {"not_found_window_inner_size_other_thread", other_thread,
       [] { return kind_of(platform::window_inner_size(unknown)); }, not_found},
      {"not_found_window_scale_factor_main_thread", main_thread,
       [] { return kind_of(platform::window_scale_factor(unknown)); }, not_found},
      {"not_found_dialog_parent", main_thread,
       [] { return kind_of(platform::show_message_dialog({"T", "M", {}, std::string(unknown)}, nullptr)); },
       not_found},
      // No push channel without a package identity; no channel behind a handle nobody was given.
      {"not_found_request_push_channel", other_thread, [] { return kind_of(platform::request_push_channel()); },
       not_found},
      {"not_found_push_channel_uri", other_thread, [] { return kind_of(platform::push_channel_uri({987654})); },
       not_found},
      {"not_found_push_channel_close", main_thread, [] { return kind_of(platform::push_channel_close({987654})); },
       not_found},
      // A refused argument.
      {"invalid_argument_window_set_size_zero", main_thread,
       [] {
         // Read before the bad request, since afterwards the old size could be gone.
         const auto [width, height] = logical_size(main_label);
         const auto result = platform::window_set_size(main_label, 0, 0);
         // A backend that accepts the zero size fails this row, but the window gets its size back
         // so that later rows do not fail with it. The verdict still comes from the first result.
         if (result) (void)platform::window_set_size(main_label, width, height);
         return kind_of(result);
       },
       invalid_argument},
      {"invalid_argument_window_set_position_nan", main_thread,
       [] { return kind_of(platform::window_set_position(main_label, nan, 0)); }, invalid_argument},
      {"invalid_argument_window_set_icon_5000x1", main_thread,
       [wide] { return kind_of(platform::window_set_icon(main_label, {wide, 5000, 1})); }, invalid_argument},
      {"invalid_argument_window_set_icon_short_pixel_span", main_thread,
       [icon] { return kind_of(platform::window_set_icon(main_label, {icon, 32, 32})); }, invalid_argument},
      {"invalid_argument_show_notification_empty_title", other_thread,
       [] { return kind_of(platform::show_notification("", "Text")); }, invalid_argument},
      {"invalid_argument_webview_set_size_negative", main_thread,
       [] { return kind_of(platform::webview_set_size(tab_label, -5, 10)); }, invalid_argument},
      {"invalid_argument_webview_set_position_infinite", main_thread,
       [] { return kind_of(platform::webview_set_position(tab_label, 0, inf)); }, invalid_argument},
      {"invalid_argument_app_data_folder_path_as_identifier", other_thread,
       [] { return kind_of(platform::app_data_folder("a/b")); }, invalid_argument},
      {"invalid_argument_local_data_folder_path_as_identifier", other_thread,
       [] { return kind_of(platform::local_data_folder("a/b")); }, invalid_argument},
      {"invalid_argument_webview_close_window_web_view", main_thread,
       [] { return kind_of(platform::webview_close(main_label)); }, invalid_argument},
      {"invalid_argument_create_window_taken_label", main_thread,
       [] {
         // Only the label is at fault here. The window is kept invisible so that a backend which
         // wrongly creates it shows nothing on the screen.
         platform::WindowSpec spec;
         spec.label = std::string(main_label);
         spec.visible = false;
         return kind_of(platform::create_window(spec, {}));
       },
       invalid_argument},
      {"invalid_argument_create_window_nan_width", main_thread,
       [] {
         // The label is one no other row uses, so the width is left as the cause of the refusal.
         platform::WindowSpec spec;
         spec.label = "unsized";
         spec.width = nan;
         spec.visible = false;
         return kind_of(platform::create_window(spec, {}));
       },
       invalid_argument},
  };
}

struct Kind : ::testing::TestWithParam<KindRow> {};

TEST_P(Kind, FailsWithTheKindTheContractSays) {
  const KindRow& row = GetParam();
  run_row(row.name, row.from, row.call, row.expected);
}

// The rows are built while googletest registers the tests, before any test body runs, so kind_rows
// may only store platform calls in lambdas, not make them. Row names become part of the test name,
// as in Contract/Kind.FailsWithTheKindTheContractSays/not_found_window_show, and so must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Contract, Kind, ::testing::ValuesIn(kind_rows()),
                         [](const ::testing::TestParamInfo<KindRow>& info) { return info.param.name; });

}  // namespace
}  // namespace qv::contract
