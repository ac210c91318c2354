// What every part of the desktop contract shares. The contract is written down in the headers of
// platform/ (one per concept: event_loop, monitors, webviews, windows, dialogs, tray, notifications,
// single_instance, desktop_integration, push_channel, opener, os_facts) and front/contract.hpp.
// Records and free functions; the backend (headless or GTK) is chosen at link time. Window,
// web-view, tray and dialog calls run on the main thread; other threads use run_on_main.
// Queries marked "from any thread" never wait for the main thread: they answer from what the main
// thread last recorded under a lock (kept as windows and web views change; a main-thread caller
// records first), so every thread gets the same answer.
// Failures are qv::Error values: a main-thread call from another thread fails with
// ErrorKind::wrong_thread, an unknown window or web view with not_found, a refused argument with
// invalid_argument; the message is German.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/error.hpp"

namespace qv::platform {

using Result = std::expected<void, Error>;

// The product as the desktop names it; the platform knows nothing of it beyond this record.
struct Product {
  std::string app_identifier;      // names the desktop entry, the icon and the data folders
  std::string name;                // the application's name in notifications and entries
  std::string desktop_categories;  // the menu categories of the application entry ("Education;")
  std::string push_channel_host;   // the host of the addresses the test desktop's push channels get
};

// An icon as pixels (windows and the tray).
struct RgbaIcon {
  std::span<const std::uint8_t> pixels;  // straight RGBA, rows from the top
  std::uint32_t width = 0, height = 0;
};

}  // namespace qv::platform
