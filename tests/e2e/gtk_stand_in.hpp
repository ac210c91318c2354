// The GTK backend of this test process pointed at the stand-in service.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/gtk/test_options.hpp"
#include "service/standin/standin.hpp"

namespace qv::test {

// The engine's data and the configuration folder stay in `folder`; the stand-in's certificate is
// trusted for its hosts and reached through its proxy; software rendering; `options` for the rest.
inline void use_stand_in(const std::filesystem::path& folder, const StandIn& standin,
                         platform::gtk::TestOptions options = {}) {
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  options.certificate_file = standin.certificate_file;
  options.certificate_hosts = standin.hosts();
  options.proxy = standin.proxy_address();
  options.software_rendering = true;
  platform::gtk::set_test_options(std::move(options));
}

}  // namespace qv::test
