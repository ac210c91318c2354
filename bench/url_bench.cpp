#include <benchmark/benchmark.h>

#include <string>

#include "base/url.hpp"
#include "build_settings.hpp"

namespace {

const std::string service = "https://" + std::string(qv::build::service_host);

const std::string bridge_address =
    service +
    "/windows-app/native/tabs/open/?sourceTab=main&url=https%3A%2F%2F" + std::string(qv::build::service_host) +
    "%2Fkurse%2Fmathematik%2Flektion-12%2F%3Fansicht%3Dvoll&title=Kurs%20%C3%9Cbersicht"
    "&__qvs=Yk3c9Qx2LmW7pZr4TnV8sHd1JfGa6Ue0";

const std::string page_address = service + "/kurse/mathematik/lektion-12/?ansicht=voll#aufgabe-3";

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
  for (auto _ : state) benchmark::DoNotOptimize(qv::parse_url("../lektion-13/?ansicht=kurz", &*base));
}
BENCHMARK(BM_UrlResolveRelative);

void BM_UrlQueryValue(benchmark::State& state) {
  const auto url = qv::parse_url(bridge_address);
  for (auto _ : state) {
    std::string value;
    for (auto& [name, text] : qv::parse_form_urlencoded(*url->query)) {
      if (name == "url") {
        value = std::move(text);
        break;
      }
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_UrlQueryValue);

}  // namespace
