/*
 * Checks which page commands the channel runs once the judge built from the application context is
 * installed. Each table row is one call, sent through invoke_page_command and compared with its
 * expected verdict.
 */
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "platform/page_commands.hpp"

namespace {

using qv::platform::PageCommandCall;

TEST(PageCommands, TheChannelAsksTheContextsAuthority) {
  // Static storage keeps the context alive for as long as the installed judge could refer to it.
  static const qv::ApplicationContext context = qv::build_app_context(qv::embedded_starter_assets());
  qv::install_page_command_judge(context);

  const std::string local = std::string(qv::platform::local_asset_scheme) + "://localhost/index.html";
  const std::string service = "https://" + std::string(qv::build::service_host) + "/kurs/";
  // The first row runs. Each other row departs from it in one respect: the address, the label
  // pair, its letter case or the command.
  const struct {
    PageCommandCall call;
    bool runs;
  } cases[] = {
      {{"plugin:window|title", "main", "main", local, qv::platform::PageOrigin::remote}, true},
      {{"plugin:window|title", "main", "main", service, qv::platform::PageOrigin::remote}, false},  // every service page is remote
      {{"plugin:window|title", "main", "main", "about:blank", qv::platform::PageOrigin::remote}, false},
      {{"plugin:window|title", "document", "document", local, qv::platform::PageOrigin::remote}, false},
      {{"plugin:window|title", "Main", "Main", local, qv::platform::PageOrigin::remote}, false},
      {{"plugin:window|titel", "main", "main", local, qv::platform::PageOrigin::remote}, false},
      {{"plugin:window|minimize", "main", "main", local, qv::platform::PageOrigin::remote}, false},  // no grant
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::platform::invoke_page_command(c.call), c.runs)
        << c.call.command_key << " " << c.call.window_label << " " << c.call.document_address;
  }
  // An empty judge replaces the installed one, so later tests in this process do not inherit it.
  qv::platform::set_page_command_judge({});
}

}  // namespace
