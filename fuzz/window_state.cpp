// The window-state file as the next start finds it: any bytes. Every window read has a usable
// size, and what is read is written and read back to the same windows.
#include <cmath>

#include "fuzz_support.hpp"
#include "platform/window_state_file.hpp"

using qv::fuzz::expect;

namespace {
int no_sync(int) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = qv::fuzz::scratch_folder() / "window-state.json";
  qv::fuzz::write_file(file, qv::fuzz::bytes(data, size));
  const auto windows = qv::platform::read_saved_windows(file);
  for (const auto& [label, window] : windows) {
    expect(std::isfinite(window.width) && window.width > 0, "a read width is finite and positive");
    expect(std::isfinite(window.height) && window.height > 0, "a read height is finite and positive");
    expect(!window.x || std::isfinite(*window.x), "a read x is finite");
    expect(!window.y || std::isfinite(*window.y), "a read y is finite");
  }
  const auto written = qv::platform::write_saved_windows(file, windows, {.sync = no_sync});
  expect(written.has_value(), "the windows read can be written");
  const auto again = qv::platform::read_saved_windows(file);
  expect(again.size() == windows.size(), "written windows read back");
  for (const auto& [label, window] : windows) {
    const auto found = again.find(label);
    expect(found != again.end(), "every written window reads back");
    const auto& back = found->second;
    expect(back.width == window.width && back.height == window.height && back.x == window.x && back.y == window.y &&
               back.maximized == window.maximized,
           "a written window reads back unchanged");
  }
  return 0;
}
