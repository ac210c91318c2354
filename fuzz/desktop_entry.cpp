// Desktop entry files the shell reads back (its autostart and application entries, which the user
// may have edited): groups, Exec values and the autostart check on any text. An Exec value that is
// read is written and read back to the same arguments.
#include "fuzz_support.hpp"
#include "platform/desktop_entry_linux.hpp"

using qv::fuzz::expect;
namespace xdg = qv::platform::xdg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv::fuzz::bytes(data, size);
  (void)xdg::autostart_entry_active(text, "/usr/bin/quentoriva-windows");
  const auto group = xdg::read_group(text, "Desktop Entry");
  if (group) {
    if (const auto exec = group->find("Exec"); exec != group->end()) (void)xdg::parse_exec_value(exec->second);
  }
  const auto arguments = xdg::parse_exec_value(text);
  if (!arguments || arguments->empty()) return 0;
  const auto again = xdg::parse_exec_value(xdg::exec_value(*arguments));
  expect(again.has_value() && *again == *arguments, "a written Exec value reads back to the same arguments");
  return 0;
}
