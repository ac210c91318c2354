/*
 * Times the permission system in two parts: building the catalogue, the grants and the authority
 * over them, and then judging single calls against a finished authority. The judging benchmarks
 * use either the program's own grants or a small set made of patterns. Both authorities are built
 * once, on first use and before the timed loop, then shared. The helpers check the expected
 * verdict first, so a change in the grants shows up as a benchmark error instead of a misleading
 * time.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <utility>

#include "addresses.hpp"
#include "config/permissions/catalogue.hpp"
#include "config/permissions/command_authority.hpp"
#include "config/permissions/label_pattern.hpp"
#include "platform/page_commands.hpp"

namespace {

using qv::bench::page_address;
using qv::bench::service;

// The program's authority, built as the application context builds it.
const qv::CommandAuthority& program_authority() {
  static const qv::CommandAuthority authority =
      qv::build_command_authority(qv::build_permission_catalogue(), qv::build_resolved_grants());
  return authority;
}

// Grants the program does not have but the authority judges alike: service pages in web views
// "tab-?" or windows "dokument-*", except pages under /intern/, which are denied.
const qv::CommandAuthority& pattern_authority() {
  static const qv::CommandAuthority authority = [] {
    qv::ResolvedGrants grants;
    const qv::CommandGrant local_main{qv::LocalContentOrigin{}, {qv::compile_label_pattern("main")}, {}, {}};
    // The window and web-view lists are alternatives: a caller in window "main" and web view
    // "tab-3" misses "dokument-*" but is still covered through "tab-?".
    const qv::CommandGrant service_tabs{qv::RemoteAddressOrigin{qv::compile_label_pattern(service + "/*")},
                                        {qv::compile_label_pattern("dokument-*")},
                                        {qv::compile_label_pattern("tab-?")},
                                        {}};
    // The window pattern "*" fits every label, so the address alone decides whether this grant
    // applies.
    const qv::CommandGrant internal_pages{qv::RemoteAddressOrigin{qv::compile_label_pattern(service + "/intern/*")},
                                          {qv::compile_label_pattern("*")},
                                          {},
                                          {}};
    grants.allowed_grants["plugin:window|title"] = {local_main, service_tabs};
    // Pages under /intern/ also fit the allowed grant's address pattern, so they are refused only
    // because a denied grant outweighs an allowed one.
    grants.denied_grants["plugin:window|title"] = {internal_pages};
    return qv::build_command_authority(qv::build_permission_catalogue(), std::move(grants));
  }();
  return authority;
}

void BM_BuildPermissionCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::build_permission_catalogue());
}
BENCHMARK(BM_BuildPermissionCatalogue)->Unit(benchmark::kMicrosecond);

void BM_BuildResolvedGrants(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::build_resolved_grants());
}
BENCHMARK(BM_BuildResolvedGrants)->Unit(benchmark::kMicrosecond);

// Catalogue, grants and the authority over them, as at start-up.
void BM_BuildCommandAuthority(benchmark::State& state) {
  for (auto _ : state) {
    // The catalogue and the grants are built anew in each iteration, so this time includes the
    // work of the two benchmarks above.
    benchmark::DoNotOptimize(qv::build_command_authority(qv::build_permission_catalogue(), qv::build_resolved_grants()));
  }
}
BENCHMARK(BM_BuildCommandAuthority)->Unit(benchmark::kMicrosecond);

void judge(benchmark::State& state, const qv::CommandAuthority& authority, std::string_view key,
           std::string_view window, std::string_view webview, const qv::CallerOrigin& origin, bool allowed) {
  // judge_command returns the grants that cover the call, and an empty result means refusal.
  // Comparing empty() with `allowed` is therefore true exactly when the verdict is the wrong one.
  if (qv::judge_command(authority, key, window, webview, origin).empty() == allowed) {
    state.SkipWithError("unexpected verdict");
  }
  for (auto _ : state) benchmark::DoNotOptimize(qv::judge_command(authority, key, window, webview, origin));
}

void BM_JudgeAllowedCommand(benchmark::State& state) {
  judge(state, program_authority(), "plugin:window|title", "main", "main", qv::LocalCaller{}, true);
}
BENCHMARK(BM_JudgeAllowedCommand);

void BM_JudgeRefusedUnknownCommand(benchmark::State& state) {
  // The labels and the caller are those of the allowed case; only the command differs, so the
  // refusal comes from the key.
  judge(state, program_authority(), "plugin:window|set_title", "main", "main", qv::LocalCaller{}, false);
}
BENCHMARK(BM_JudgeRefusedUnknownCommand);

void BM_JudgeRefusedOtherWindow(benchmark::State& state) {
  judge(state, program_authority(), "plugin:window|title", "document", "document", qv::LocalCaller{}, false);
}
BENCHMARK(BM_JudgeRefusedOtherWindow);

void BM_JudgeRefusedRemotePage(benchmark::State& state) {
  // Only the origin differs from the allowed case: the same command and labels are refused once
  // the caller is a remote page.
  judge(state, program_authority(), "plugin:window|title", "main", "main", qv::RemoteCaller{page_address}, false);
}
BENCHMARK(BM_JudgeRefusedRemotePage);

// The address pattern of the deny grant misses, then the allowed grant's address and web-view patterns fit.
void BM_JudgeAllowedByPatterns(benchmark::State& state) {
  judge(state, pattern_authority(), "plugin:window|title", "main", "tab-3", qv::RemoteCaller{page_address}, true);
}
BENCHMARK(BM_JudgeAllowedByPatterns);

void BM_JudgeDeniedByPattern(benchmark::State& state) {
  // The "*" after /intern/ has to span slashes and the query as well, here
  // "verwaltung/nutzer?seite=2".
  const std::string internal = service + "/intern/verwaltung/nutzer?seite=2";
  judge(state, pattern_authority(), "plugin:window|title", "main", "tab-3", qv::RemoteCaller{internal}, false);
}
BENCHMARK(BM_JudgeDeniedByPattern);

// The channel's form of a call, as the page-command judge receives it.
void BM_JudgePageCommand(benchmark::State& state) {
  qv::platform::PageCommandCall call{"plugin:store|get", "main", "main",
                                     std::string(qv::platform::local_asset_scheme) + "://localhost/index.html",
                                     qv::platform::PageOrigin::local};
  // This judge gives a plain yes or no instead of the covering grants, so the check needs no
  // empty() test.
  if (!qv::judge_page_command(program_authority(), call)) state.SkipWithError("unexpected verdict");
  for (auto _ : state) benchmark::DoNotOptimize(qv::judge_page_command(program_authority(), call));
}
BENCHMARK(BM_JudgePageCommand);

void BM_LabelPatternMatch(benchmark::State& state) {
  // Traced on the page address, the first "*" takes "mathematik", "?" takes the "2" of
  // "lektion-12", the next "*" takes "?ansicht=voll" and the last one "3". The question mark in
  // the address is thus matched by a "*", while the one in the pattern stands for a single
  // character.
  const qv::LabelPattern pattern = qv::compile_label_pattern(service + "/kurse/*/lektion-1?/*#aufgabe-*");
  if (!qv::pattern_matches(pattern, page_address)) state.SkipWithError("pattern does not match");
  for (auto _ : state) benchmark::DoNotOptimize(qv::pattern_matches(pattern, page_address));
}
BENCHMARK(BM_LabelPatternMatch);

// The covering grants of open_url, then the opener's scopes over the address.
void opener(benchmark::State& state, std::string_view address, bool allowed) {
  const auto& authority = program_authority();
  // Worked out once outside the loop, so the timed part is the scope check alone. An empty result
  // would mean the command itself is refused, which counts as an error even where the address is
  // expected to be refused.
  const auto covering = qv::judge_command(authority, "plugin:opener|open_url", "main", "main", qv::LocalCaller{});
  if (covering.empty() || qv::opener_may_open(authority, covering, address) != allowed) {
    state.SkipWithError("unexpected verdict");
  }
  for (auto _ : state) benchmark::DoNotOptimize(qv::opener_may_open(authority, covering, address));
}

void BM_OpenerMayOpenWebAddress(benchmark::State& state) { opener(state, page_address, true); }
BENCHMARK(BM_OpenerMayOpenWebAddress);

void BM_OpenerMayOpenMailAddress(benchmark::State& state) { opener(state, "mailto:hilfe@quentoriva.de", true); }
BENCHMARK(BM_OpenerMayOpenMailAddress);

// No allowed value fits: every pattern is tried.
void BM_OpenerRefusesFileAddress(benchmark::State& state) { opener(state, "file:///etc/passwd", false); }
BENCHMARK(BM_OpenerRefusesFileAddress);

}  // namespace
