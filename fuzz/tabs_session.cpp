// The stored tab session (the settings value) as any JSON text: what the next start keeps of it is
// a usable session, cleaning it again changes at most a blank at a cut title's end (and a third
// cleaning nothing), and it is stored and read back unchanged.
#include <algorithm>

#include "base/url.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_addresses.hpp"
#include "tabs/tabs_session.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::parse_json_strict(qv::fuzz::bytes(data, size));
  if (!parsed) return 0;
  (void)qv::read_tab_entry(*parsed);
  const auto stored = qv::read_tabs_session(*parsed);
  if (!stored) return 0;
  const qv::WindowsTabsSession cleaned = qv::clean_tabs_session(*stored);

  expect(!cleaned.tabs.empty() && cleaned.tabs.size() <= qv::MAX_TABS, "between one and the most tabs");
  expect(std::ranges::count(cleaned.tabs, true, &qv::WindowsTabEntry::primary) == 1, "exactly one main tab");
  for (const auto& entry : cleaned.tabs) {
    expect(entry.primary == (entry.id == qv::main_window_label), "the main tab is the primary one");
    expect(entry.primary || qv::is_child_tab_label(entry.id), "a child tab has a child label");
    expect(std::ranges::count(cleaned.tabs, entry.id, &qv::WindowsTabEntry::id) == 1, "no id twice");
    expect(!entry.title.empty(), "a title is never empty");
    const auto url = qv::parse_url(entry.url);
    expect(url && qv::is_internal_page_url(*url) && url->href() == entry.url, "a kept address is an internal page");
  }
  expect(std::ranges::count(cleaned.tabs, cleaned.active_id, &qv::WindowsTabEntry::id) == 1,
         "the active id names a kept tab");
  // A title cut at its 120th character keeps a blank there, which the next cleaning trims; nothing
  // else changes, and from then on cleaning changes nothing.
  qv::WindowsTabsSession trimmed = cleaned;
  for (auto& entry : trimmed.tabs) {
    if (entry.title.ends_with(' ')) entry.title.pop_back();
  }
  const qv::WindowsTabsSession again = qv::clean_tabs_session(cleaned);
  expect(again == trimmed, "cleaning a cleaned session only trims a blank its cut left at a title's end");
  expect(qv::clean_tabs_session(again) == again, "cleaning twice is final");
  const auto back = qv::read_tabs_session(qv::tabs_session_json(cleaned));
  expect(back && *back == cleaned, "a stored session reads back unchanged");
  return 0;
}
