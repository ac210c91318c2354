// The shell for the start-up benchmark: the end-to-end build of the program (same environment as
// tests/e2e/program/main.cpp), printing the start-up figures at the main page's first load-finished
// event and then ending at once, or after QV_BENCH_IDLE_SECONDS with the idle figures.
#include <glib.h>

#include <cstdlib>
#include <sstream>

#include "app/run.hpp"
#include "platform/gtk/test_options.hpp"

extern "C" {
#include "figures.h"
}

int main(int argc, char** argv) {
  qv::platform::gtk::TestOptions options;
  if (const char* file = std::getenv("QV_E2E_CERTIFICATE")) options.certificate_file = file;
  if (const char* hosts = std::getenv("QV_E2E_CERTIFICATE_HOSTS")) {
    std::istringstream list(hosts);
    for (std::string host; std::getline(list, host, ',');) options.certificate_hosts.push_back(host);
  }
  if (const char* proxy = std::getenv("QV_E2E_PROXY")) options.proxy = proxy;
  options.on_first_load = [] {
    qv_print_figures("shell");
    if (qv_idle_seconds() == 0) std::_Exit(0);
    g_timeout_add_seconds(
        qv_idle_seconds(),
        [](gpointer) -> gboolean {
          qv_print_idle_figures();
          std::_Exit(0);
        },
        nullptr);
  };
  qv::platform::gtk::set_test_options(std::move(options));
  return qv::run(argc, argv);
}
