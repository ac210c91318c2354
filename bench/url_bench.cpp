/*
 * Times parsing an absolute address, resolving a relative one against a parsed base, and finding
 * one value in a query. Inputs that are not themselves being measured are parsed before the loop.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/url.hpp"
#include "addresses.hpp"
#include "build_settings.hpp"

namespace {

using qv::bench::bridge_address;
using qv::bench::page_address;

void BM_UrlParseBridgeAddress(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_url(bridge_address));
}
BENCHMARK(BM_UrlParseBridgeAddress);

void BM_UrlParsePageAddress(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_url(page_address));
}
BENCHMARK(BM_UrlParsePageAddress);

void BM_UrlResolveRelative(benchmark::State& state) {
  const auto base = qv::parse_url(page_address);
  // The ".." drops "lektion-12", so the path becomes /kurse/mathematik/lektion-13/, and the base's
  // query and fragment are not carried over.
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_url("../lektion-13/?ansicht=kurz", &*base));
}
BENCHMARK(BM_UrlResolveRelative);

void BM_UrlQueryValue(benchmark::State& state) {
  const auto url = qv::parse_url(bridge_address);
  for (auto _ : state) {
    std::string value;
    for (auto& [name, text] : qv::parse_form_urlencoded(*url->query)) {
      if (name == "url") {
        // The text is moved out of the parsed pair, which is made afresh in each iteration. "url"
        // is the second pair, so the break leaves the later ones unvisited.
        value = std::move(text);
        break;
      }
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_UrlQueryValue);

}  // namespace
