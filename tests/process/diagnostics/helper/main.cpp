// A small program with the fault hook installed, for the crash-log tests: it starts a diagnostics
// session in the folder it is given and then fails (or ends) in the way its first argument names.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/thread.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/fault_hook.hpp"

namespace {

qv::LogFolderInputs inputs_in(const std::string& base) {
  qv::LogFolderInputs inputs;
  inputs.local_data_folder = [base]() -> std::expected<std::filesystem::path, qv::Error> { return base; };
  return inputs;
}

[[gnu::noinline]] void fail_in_worker_body() {
  qv::report_fault("kaputt im Arbeiter");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  qv::DiagnosticsContext& context = qv::diagnostics_context();
  qv::install_fault_hook(context);
  if (mode == "before-init") qv::report_fault("zu früh");
  if (auto started = qv::init_diagnostics(context, inputs_in(argv[2])); !started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 3;
  }
  (void)qv::update_session_path(context, "/aufgaben/");
  if (mode == "named-thread") {
    auto worker = qv::spawn_thread("qv-worker", [](std::stop_token) { fail_in_worker_body(); });
    worker->join();
  } else if (mode == "unnamed-thread") {
    std::thread([] { qv::report_fault("ohne Namen"); }).join();
  } else if (mode == "uncaught") {
    throw std::runtime_error("nicht gefangen");
  } else if (mode == "session-lock") {
    (void)qv::change_session_record(context, [](qv::SessionState&) { qv::report_fault("im Sitzungsschloss"); });
  } else if (mode == "end-without-exit-hook") {
    std::_Exit(7);
  } else if (mode == "start-and-end-in-order") {
    std::printf("unexpected=%d\n", context.previous_session_unexpected.load() ? 1 : 0);
    qv::mark_session_clean(context);
    return 0;
  }
  return 4;
}
