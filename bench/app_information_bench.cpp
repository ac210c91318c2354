/*
 * Times building the application information on its own and together with its dump to script-ready
 * JSON, so the gap between the two results shows what the dump costs. Each benchmark makes its own
 * BenchApp before the loop, which keeps creating the folder and opening the settings out of the
 * measured time.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/app_information.hpp"
#include "shell/settings_store.hpp"

namespace {

const qv::PushRegistrationPublic registration{
    "0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70",
    "9c1f0e3b7a5d42c8b6e9f1a2d3c4b5a69c1f0e3b7a5d42c8b6e9f1a2d3c4b5a6",
    "q2Xw7bYpK9mN3vT6sR1uL8jH4gF0dC5aE2iO7nB9kVw",
};

// An application whose settings file holds the shell's keys, in a folder removed afterwards.
struct BenchApp {
  std::filesystem::path folder;
  qv::App app;
  BenchApp() {
    // mkdtemp overwrites the six X in place, so the path has to be a writable string and holds the
    // real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the store is opened on the folder.
    std::ofstream(folder / qv::settings_file_name)
        << R"({"autostart_initialized":true,"autostart_minimized":false,"close_behavior":"background",)"
           R"("windows_push_device_id":"0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70"})";
    qv::open_settings_store(app.settings, folder);
  }
  ~BenchApp() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void BM_BuildAppInformation(benchmark::State& state) {
  BenchApp bench;
  for (auto _ : state) benchmark::DoNotOptimize(qv::build_app_information(bench.app, registration));
}
BENCHMARK(BM_BuildAppInformation)->Unit(benchmark::kMicrosecond);

void BM_BuildAndDumpAppInformation(benchmark::State& state) {
  BenchApp bench;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv::dump_json_for_script(qv::build_app_information(bench.app, registration)));
  }
}
BENCHMARK(BM_BuildAndDumpAppInformation)->Unit(benchmark::kMicrosecond);

}  // namespace
