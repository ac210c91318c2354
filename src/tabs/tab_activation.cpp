/*
 * Moves tabs between sleeping, loading and shown. Activating a tab with a web view shows it at
 * once; a sleeping one is claimed in the loading set, noted as the pending activation and given to
 * a loader thread. That thread measures the window, builds the web view's description and hands it
 * over for creation, after which the finishing step shows the tab if it is still the pending one
 * and hides it otherwise. The tab list, loading set, active id and pending id are shared between
 * the main thread and loaders, so each is reached through its own guarded access.
 */
#include "tabs/tab_activation.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "base/json.hpp"
#include "base/output.hpp"
#include "base/tasks.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"
#include "shell/scripts/embedded_scripts.hpp"
#include "tabs/tab_handlers.hpp"
#include "tabs/tabs_publication.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace qv {
namespace {

// Raised before a thread is spawned and lowered at the end of its body, or at once when the spawn
// fails, so a running loader is not missed.
std::atomic<std::size_t> loaders_running{0};

// A list that cannot be locked counts as not holding the tab, so callers take the same way as for
// a closed tab.
bool tab_listed(WindowsTabsState& state, std::string_view label) {
  auto tabs = state.tabs.lock();
  return tabs && tabs_contain_label(std::move(*tabs), label);
}

// Clears the pending activation whatever tab it names: once a tab is shown, an earlier one still
// loading must not take its place when it finishes.
void set_active(WindowsTabsState& state, std::string_view label) {
  state.active_id.change([&](std::string& active) { active = label; });
  state.pending_activation_id.change([](std::optional<std::string>& pending) { pending.reset(); });
}

// Hides the other children, shows and focuses this one, and makes it the active tab.
void show_as_active(App& app, std::string_view label) {
  hide_other_tab_webviews(label);
  report_failure(std::string(tabs_line_prefix) + "Tab " + std::string(label) + " konnte nicht angezeigt werden: ",
                 platform::webview_show(label));
  (void)platform::webview_focus(label);
  // Reached even when showing failed, which is only reported; the tab still becomes the active
  // one.
  set_active(*app.tabs, label);
  save_and_publish_tabs(app);
}

// The tab goes back to sleeping; a later activation tries again.
void fail_tab_load(App& app, std::string_view label, std::string_view error) {
  err_line(std::string(tabs_line_prefix) + "Tab " + std::string(label) + " konnte nicht geladen werden: " +
           std::string(error));
  // The active id is left alone, so the tab that was visible during the load stays the active one.
  forget_tab_loading(app, label);
  save_and_publish_tabs(app);
}

// On the main thread, in the task that created the child web view.
void finish_tab_load(App& app, const std::string& label, const platform::Result& added) {
  if (!added) {
    fail_tab_load(app, label, added.error().message);
    return;
  }
  WindowsTabsState& state = *app.tabs;
  // Done before the branches below, so that no way out leaves the label in the set, where it would
  // make later attempts count as already loading.
  state.loading_ids.change([&](std::set<std::string>& ids) { ids.erase(label); });
  if (!tab_listed(state, label)) {  // closed meanwhile; a failed close is ignored
    (void)platform::webview_close(label);
    publish_tabs_state(app);
    return;
  }
  // The window may have changed its size while the child was being made.
  if (const auto bounds = current_child_tab_bounds()) place_child_tab(label, *bounds);
  bool pending = false;
  if (auto held = state.pending_activation_id.lock()) pending = is_pending_tab(std::move(*held), label);
  // Another tab was chosen during the load. The web view is kept but hidden, so the next
  // activation finds it and shows it without a loader.
  if (!pending) {
    (void)platform::webview_hide(label);
    publish_tabs_state(app);
    return;
  }
  show_as_active(app, label);
}

enum class LoadClaim { refused, already_loading, claimed };

// Puts a sleeping child tab with a usable address into the loading set and gives the loader's job.
// Saves and publishes nothing, so that the caller does so once, before the loader starts.
LoadClaim claim_tab_load(App& app, std::string_view label, std::optional<TabLoadJob>& job) {
  WindowsTabsState& state = *app.tabs;
  bool inserted = false;
  // The insertion is itself the claim: of two requests for one label only the first gets
  // `claimed`, so a tab does not get two loaders.
  if (!state.loading_ids.change([&](std::set<std::string>& ids) { inserted = ids.emplace(label).second; })) {
    return LoadClaim::refused;
  }
  if (!inserted) return LoadClaim::already_loading;

  std::optional<WindowsTabEntry> entry;
  if (auto tabs = state.tabs.lock()) entry = find_tab_entry_cloned(std::move(*tabs), label);
  if (entry) {
    // An address that does not parse or is not an internal page gives no job, and the claim is
    // then taken back below.
    if (auto url = parse_url(entry->url); url && is_internal_page_url(*url)) {
      job.emplace(TabLoadJob{app, std::string(label), std::move(*url)});
      return LoadClaim::claimed;
    }
  }
  forget_tab_loading(app, label);
  return LoadClaim::refused;
}

// Starts the loader thread of a claimed load; a thread that cannot start is a failed load.
bool start_tab_loader(App& app, TabLoadJob job) {
  // Copied before the job moves into the task, because the failure path still needs the label.
  const std::string label = job.label;
  loaders_running.fetch_add(1);
  auto started = spawn_task(app.tasks, "qv-tab-loader", [job = std::move(job)](std::stop_token) mutable {
    load_tab_webview(std::move(job));
    loaders_running.fetch_sub(1);
  });
  if (!started) {
    loaders_running.fetch_sub(1);
    fail_tab_load(app, label, started.error());
    return false;
  }
  return true;
}

}  // namespace

bool is_child_webview_label(std::string_view label) { return label.starts_with(child_tab_id_prefix); }

// Tries the cheapest way first: the main tab, then a child whose web view exists, then a load. The
// result tells whether the tab is shown or on its way, not that it is already visible.
bool activate_tab(App& app, std::string_view label) {
  if (!app.tabs || !is_tab_label(label)) return false;
  WindowsTabsState& state = *app.tabs;
  if (!tab_listed(state, label)) return false;

  if (label == main_window_label) {
    // Switching hides only child web views, not the main one, so hiding all children is enough to
    // bring the main page back into view.
    hide_other_tab_webviews(std::nullopt);
    if (platform::webview_exists(main_window_label)) (void)platform::webview_focus(main_window_label);
    set_active(state, main_window_label);
    save_and_publish_tabs(app);
    return true;
  }
  if (platform::webview_exists(label)) {
    show_as_active(app, label);
    return true;
  }
  // Sleeping: the visible tab stays until the new web view is ready. The activation is saved and
  // published as pending even when the tab cannot load; then it is pending no more.
  std::optional<TabLoadJob> job;
  const LoadClaim claim = claim_tab_load(app, label, job);
  // Set before the loader starts, so that a load failing at once on its thread clears this entry
  // and is not overtaken by it. A newer activation replaces an older one: with A and B both
  // loading and B chosen last, A ends hidden and B is shown.
  state.pending_activation_id.change([&](std::optional<std::string>& pending) { pending = std::string(label); });
  save_and_publish_tabs(app);
  if (claim == LoadClaim::refused) {
    // The refused claim did its clearing before the pending id was set, so it has to be cleared
    // again here.
    forget_tab_loading(app, label);
    return false;
  }
  // A loader already under way needs no second start; it meets the new pending id when it finishes
  // and shows the tab.
  return claim == LoadClaim::already_loading || start_tab_loader(app, std::move(*job));
}

// Sets no pending activation, so a web view loaded only through this call ends up hidden and the
// active tab does not change.
bool ensure_tab_webview(App& app, std::string_view label) {
  if (!app.tabs || !is_child_tab_label(label)) return false;
  if (platform::webview_exists(label)) return true;
  std::optional<TabLoadJob> job;
  switch (claim_tab_load(app, label, job)) {
    case LoadClaim::refused:
      return false;
    case LoadClaim::already_loading:
      return true;
    case LoadClaim::claimed:
      break;
  }
  publish_tabs_state(app);
  return start_tab_loader(app, std::move(*job));
}

void load_tab_webview(TabLoadJob job) {
  App& app = job.app;
  // The tab can be closed between the claim and the start of this thread; stopping here avoids
  // creating a web view for it.
  if (!tab_listed(*app.tabs, job.label)) {
    forget_tab_loading(app, job.label);
    return;
  }
  // The main window's size stands for the main web view: it has none without its window.
  const auto size = platform::window_inner_size(main_window_label);
  if (!size) {
    forget_tab_loading(app, job.label);
    return;
  }
  const auto scale = platform::window_scale_factor(main_window_label);
  if (!scale) {
    forget_tab_loading(app, job.label);
    return;
  }
  const auto bounds = child_tab_bounds(*size, *scale);
  if (!bounds) {
    fail_tab_load(app, job.label, bounds.error().message);
    return;
  }
  auto webview = build_tab_webview(app, job.label, job.url);
  if (!webview) {
    fail_tab_load(app, job.label, webview.error().message);
    return;
  }
  // The callback keeps its own copy of the label, since the job may be gone when it runs. The app
  // is held by reference and must outlive it.
  platform::add_child_webview(
      main_window_label, std::move(*webview), *bounds,
      [&app, label = job.label](platform::Result added) { finish_tab_load(app, label, added); });
}

std::expected<platform::WebViewSpec, Error> build_tab_webview(App& app, std::string_view label, const Url& url) {
  const std::string init_script = app.tabs->child_init_script.read(
      [](const std::optional<std::string>& text) { return text.value_or(""); }, std::string{});
  auto prelude = tab_child_prelude_script(label, init_script);
  if (!prelude) return std::unexpected(prelude.error());

  // Shared by the navigation and page load handlers, one of which stamps the start that the other
  // measures from; it lives as long as either handler.
  auto timing = std::make_shared<TabLoadTiming>();
  platform::WebViewSpec webview;
  webview.label = std::string(label);
  webview.url = url.href();
  webview.init_script = std::move(*prelude);
  // The channel carries only what the page script sends with the run's secret.
  if (!init_script.empty() && !app.bridge_secret.empty()) {
    auto channel = fill_bridge_channel_script(app.bridge_secret);
    if (!channel) return std::unexpected(channel.error());
    webview.channel_script = std::move(*channel);
  }
  webview.on_navigation = [&app, timing](const platform::NavigationRequest& request) {
    return tab_webview_on_navigation(app, *timing, request);
  };
  webview.on_page_load = [&app, timing, label = std::string(label)](std::string_view, platform::PageLoadEvent event,
                                                                    std::string_view address) {
    on_tab_page_load(app, label, *timing, event, address);
  };
  webview.on_title = [&app, label = std::string(label)](std::string_view, std::string_view title) {
    on_tab_title_changed(app, label, title);
  };
  return webview;
}

std::expected<std::string, Error> tab_child_prelude_script(std::string_view tab_id, std::string_view init_script) {
  const auto text = embedded_script("tab_child_prelude.js");
  if (!text) return fail(ErrorKind::not_found, "Das Tab-Vorskript fehlt.");
  const ScriptSlot slots[] = {
      {"__QV_TAB_ID__", dump_json_for_script(Json(std::string(tab_id)))},
      {"__QV_CHILD_INIT_SCRIPT__", std::string(init_script)},
  };
  return fill_script_template(*text, slots);
}

std::expected<platform::WebViewBounds, Error> child_tab_bounds(platform::PhysicalSize size, double scale) {
  if (!std::isfinite(scale) || scale <= 0.0) {
    return fail(ErrorKind::invalid_argument, "Der Skalierungsfaktor des Hauptfensters ist ungültig.");
  }
  // 1600 × 900 physical pixels at scale 1.25 are 1280 × 720 logical, which leaves a child of 1280
  // × 674 below the strip. A window lower than the strip would give a negative height, hence the
  // lower limit of 1.
  const double width = static_cast<double>(size.width) / scale;
  const double height = static_cast<double>(size.height) / scale - TAB_STRIP_HEIGHT;
  return platform::WebViewBounds{0.0, TAB_STRIP_HEIGHT, std::max(width, 1.0), std::max(height, 1.0)};
}

std::expected<platform::WebViewBounds, Error> current_child_tab_bounds() {
  const auto size = platform::window_inner_size(main_window_label);
  if (!size) return std::unexpected(size.error());
  const auto scale = platform::window_scale_factor(main_window_label);
  if (!scale) return std::unexpected(scale.error());
  return child_tab_bounds(*size, *scale);
}

void place_child_tab(std::string_view label, const platform::WebViewBounds& bounds) {
  (void)platform::webview_set_position(label, bounds.x, bounds.y);
  (void)platform::webview_set_size(label, bounds.width, bounds.height);
}

void close_tab_webview(std::string_view label) {
  report_failure(std::string(tabs_line_prefix) + "Tab " + std::string(label) + " konnte nicht geschlossen werden: ",
                 platform::webview_close(label));
}

void hide_other_tab_webviews(std::optional<std::string_view> except) {
  for (const std::string& label : platform::webview_labels()) {
    if (!is_child_webview_label(label) || (except && label == *except)) continue;
    (void)platform::webview_hide(label);
  }
}

void forget_tab_loading(App& app, std::string_view label) {
  if (!app.tabs) return;
  app.tabs->loading_ids.change([&](std::set<std::string>& ids) { ids.erase(std::string(label)); });
  // Cleared only if it names this label; an activation waiting for another tab stays.
  app.tabs->pending_activation_id.change([&](std::optional<std::string>& pending) {
    if (pending && *pending == label) pending.reset();
  });
}

std::size_t running_tab_loaders() { return loaders_running.load(); }

void relayout_child_tabs() {
  if (!platform::webview_exists(main_window_label)) return;
  const auto bounds = current_child_tab_bounds();
  if (!bounds) return;
  // Hidden children are placed too, so they already have the right size when they are next shown.
  for (const std::string& label : platform::webview_labels()) {
    if (is_child_webview_label(label)) place_child_tab(label, *bounds);
  }
}

void restore_last_active_child_tab(App& app) {
  if (!app.tabs) return;
  const std::string active = app.tabs->active_id.snapshot_or(std::string(main_window_label));
  if (active == main_window_label) {
    publish_tabs_state(app);
    return;
  }
  out_line(std::string(tabs_line_prefix) + "Nur der zuletzt aktive Child-Tab " + active +
           " wird beim Start geladen; alle übrigen bleiben im Ruhemodus.");
  // The main tab is what is visible while the child loads. Setting it first also means that a
  // failed load leaves it as the active tab.
  app.tabs->active_id.change([](std::string& id) { id = main_window_label; });
  (void)activate_tab(app, active);
}

void on_main_page_load(App& app, platform::PageLoadEvent event, std::string_view url) {
  if (event != platform::PageLoadEvent::finished || !app.tabs) return;
  record_tab_url(app, main_window_label, url);
  // The exchange lets only the first finished load through; a later reload of the main page
  // records its address and does not switch tabs.
  if (!app.tabs->restore_started.exchange(true)) restore_last_active_child_tab(app);
}

}  // namespace qv
