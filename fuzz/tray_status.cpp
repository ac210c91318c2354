// The tray status of a service answer as any JSON text: what is read is applied to the tray's
// lines, and the daily task's target is only ever an internal path.
#include <memory>

#include "fuzz_support.hpp"
#include "push/context.hpp"
#include "push/records.hpp"
#include "push/tray_status.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::parse_json_strict(qv::fuzz::bytes(data, size));
  if (!parsed) return 0;
  const auto status = qv::read_tray_status(*parsed);
  if (!status) return 0;

  static qv::PushContext context;
  static const bool ready = [] {
    context.tray_runtime = std::make_shared<qv::NativeTrayRuntimeState>();
    return context.tray_items.change([](auto& items) { items = std::make_shared<qv::TrayStatusMenuItems>(); });
  }();
  expect(ready, "the tray's menu items are registered");
  qv::reset_tray_status(context);
  qv::apply_tray_status(context, *status);
  const std::string target = context.tray_runtime->daily_target_path.snapshot_or({});
  expect(qv::is_daily_target_path(target), "the daily target is an internal path");
  const auto items = context.tray_items.snapshot_or(nullptr);
  const qv::TrayStatusLines lines = items->lines.snapshot_or({});
  expect(lines.daily == qv::daily_task_line(status->daily_state), "the daily line follows the status");
  expect(lines.mailbox == qv::mailbox_line(status->mailbox_unread), "the mailbox line follows the status");
  return 0;
}
