// A tray host for tests: a StatusNotifierWatcher on the session bus (the private bus of
// dbus-run-session), run from a thread of its own, that records the items registering with it and
// reads and drives the last one as a desktop's panel does: its properties, its menu layout, a left
// click (Activate) and a click on a menu entry (Event "clicked").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct TrayItemView {
  std::string title;
  std::string tooltip;  // the tool tip's title
  std::string status;
  bool item_is_menu = true;
  std::string menu_path;
  std::int32_t icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> icon_argb;  // the first pixmap's bytes
};

struct TrayMenuItemView {
  std::int32_t id = 0;
  std::string type;  // "separator" or "" (a standard item)
  std::string label;
  bool enabled = true;
  bool visible = true;
};

struct FakeTrayHost {
  // Connects to the session bus; the watcher's name is not taken yet.
  FakeTrayHost();
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  // Takes org.kde.StatusNotifierWatcher and waits until it is owned; false when it is not.
  bool start_watcher();
  // A watcher that starts slowly: takes the name and waits until it is owned, but offers no object
  // yet, so that a registration now is answered with an error; export_watcher() offers it.
  bool take_name_only();
  // Offers the watcher's object and, with `announce_host`, says StatusNotifierHostRegistered as a host
  // starting beside it does. Gives the moment the object was offered.
  std::chrono::steady_clock::time_point export_watcher(bool announce_host);
  // What IsStatusNotifierHostRegistered answers (yes at first); a change is announced with
  // StatusNotifierHostRegistered or StatusNotifierHostUnregistered.
  void set_host_registered(bool registered);
  // Gives the name up again (the host leaves); waits until it is released.
  void stop_watcher();

  // How many registrations came so far; waits until at least `count` came.
  std::size_t registrations() const;
  // When each registration came, oldest first.
  std::vector<std::chrono::steady_clock::time_point> registration_times() const;
  bool wait_for_registrations(std::size_t count, std::chrono::milliseconds timeout) const;

  // The last registered item, read over the bus; none when there is none or a call fails.
  std::optional<TrayItemView> read_item() const;
  // The menu's top-level entries in order (GetLayout of the root).
  std::optional<std::vector<TrayMenuItemView>> read_menu() const;
  // Label changes announced with ItemsPropertiesUpdated, as "<id>=<label>", oldest first.
  std::vector<std::string> label_updates() const;
  bool wait_for_label_update(const std::string& update, std::chrono::milliseconds timeout) const;
  // GetGroupProperties of the menu for `ids` (all properties): the ids answered, in order; none when
  // the call fails.
  std::optional<std::vector<std::int32_t>> group_properties(const std::vector<std::int32_t>& ids) const;
  // GetLayout of the root (`group` false) or GetGroupProperties of the root (`group` true) asking for
  // `count` property names ("label" each): whether the menu answered; false when it refused or the
  // call failed.
  bool ask_with_property_names(bool group, std::size_t count) const;
  // EventGroup with a "clicked" for each of `ids`: the ids the menu reported as errors; none when the
  // call fails.
  std::optional<std::vector<std::int32_t>> click_group(const std::vector<std::int32_t>& ids) const;
  // A left click on the icon; false when the call fails.
  bool activate() const;
  // A click on the menu entry `id`; false when the call fails.
  bool click(std::int32_t id) const;

  struct Loop;
  std::unique_ptr<Loop> loop;
};

}  // namespace qv::test
