// The program as the end-to-end tests and scripts/run start it: the product's code on the GTK
// backend built with its test seams, which this entry point fills from its environment before the
// program runs. The product's entry point has none of this.
#include <cstdlib>
#include <sstream>

#include "app/run.hpp"
#include "build_settings.hpp"
#include "platform/gtk/test_options.hpp"

int main(int argc, char** argv) {
  qv::platform::gtk::TestOptions options;
  if (const char* file = std::getenv("QV_E2E_CERTIFICATE")) options.certificate_file = file;
  if (const char* hosts = std::getenv("QV_E2E_CERTIFICATE_HOSTS")) {
    std::istringstream list(hosts);
    for (std::string host; std::getline(list, host, ',');) {
      if (!host.empty()) options.certificate_hosts.push_back(host);
    }
  }
  if (const char* proxy = std::getenv("QV_E2E_PROXY")) options.proxy = proxy;
  if (const char* opener = std::getenv("QV_E2E_OPENER")) options.opener_program = opener;
  if (const char* button = std::getenv("QV_E2E_DIALOG_BUTTON")) options.dialog_button = button;
  options.exit_on_sigusr2 = true;
  options.scripted_new_windows = true;
  options.software_rendering = true;
  qv::platform::gtk::set_test_options(std::move(options));
  // The service's REST calls go to the stand-in ("address:port") and trust its CA.
  qv::RunOptions run;
  if (const char* ca = std::getenv("QV_E2E_CA")) run.push_service.extra_ca_file = ca;
  if (const char* service = std::getenv("QV_E2E_SERVICE_ADDRESS")) {
    run.push_service.connect_to = {std::string(qv::build::service_host) + ":443:" + service};
  }
  return qv::run(argc, argv, std::move(run));
}
