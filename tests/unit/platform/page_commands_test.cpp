/*
 * Checks the gate that page commands pass before they are carried out. A call describes the
 * command, the window, the webview and the document address; invoke_page_command derives the
 * origin from that address, hands the call to the installed judge and returns its verdict. The
 * judge is shared by the whole process, so the fixture clears it after each test. Without a judge
 * the answer is a refusal.
 */
#include "platform/page_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {
namespace {

class PageCommandChannel : public testing::Test {
 protected:
  // The judges below capture local variables by reference. Clearing the judge here keeps one from
  // outliving its test and writing to variables that are gone.
  void TearDown() override { set_page_command_judge({}); }

  // Fills in a complete call in which only the address varies. The origin is left at its default,
  // since the channel sets it.
  static PageCommandCall call(std::string document_address) {
    PageCommandCall c;
    c.command_key = "plugin:window|title";
    c.window_label = "main";
    c.webview_label = "tab-2";
    c.document_address = std::move(document_address);
    return c;
  }

  static std::string local_page() { return std::string(local_asset_scheme) + "://localhost/index.html"; }
};

// Refusal is the state both before a judge is installed and after it is taken away, so removing
// one does not leave its last verdict in force.
TEST_F(PageCommandChannel, WithoutAJudgeEveryCallIsRefused) {
  EXPECT_FALSE(invoke_page_command(call(local_page())));
  set_page_command_judge([](const PageCommandCall&) { return true; });
  EXPECT_TRUE(invoke_page_command(call(local_page())));
  set_page_command_judge({});
  EXPECT_FALSE(invoke_page_command(call(local_page())));
}

TEST_F(PageCommandChannel, JudgeSeesTheCallAndDecides) {
  std::optional<PageCommandCall> seen;
  // Keeps a copy of the call, so that its fields can be checked after invoke_page_command has
  // returned.
  set_page_command_judge([&](const PageCommandCall& c) {
    seen = c;
    return c.command_key == "plugin:window|title";
  });
  EXPECT_TRUE(invoke_page_command(call(local_page())));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->command_key, "plugin:window|title");
  EXPECT_EQ(seen->window_label, "main");
  EXPECT_EQ(seen->webview_label, "tab-2");
  EXPECT_EQ(seen->document_address, local_page());
  EXPECT_EQ(seen->origin, PageOrigin::local);

  auto other = call(local_page());
  // The same document with another command is refused, so the verdict follows the judge and not
  // the local origin alone.
  other.command_key = "plugin:window|close";
  EXPECT_FALSE(invoke_page_command(other));
}

struct OriginCase {
  std::string document_address;
  PageOrigin origin;
};

// Takes over the fixture's clearing of the judge and its call helper, and adds the table of
// addresses instantiated below.
class PageOriginTest : public PageCommandChannel, public testing::WithParamInterface<OriginCase> {};

// Only the local asset scheme is local content; whatever origin the caller claims is replaced.
TEST_P(PageOriginTest, ChannelSetsTheOriginFromTheDocument) {
  EXPECT_EQ(page_origin(GetParam().document_address), GetParam().origin);

  std::optional<PageOrigin> seen;
  set_page_command_judge([&](const PageCommandCall& c) {
    seen = c.origin;
    return c.origin == PageOrigin::local;
  });
  // Both claims are tried for each address. A remote page claiming local must still reach the
  // judge as remote, and a local page claiming remote as local.
  for (PageOrigin claimed : {PageOrigin::local, PageOrigin::remote}) {
    auto c = call(GetParam().document_address);
    c.origin = claimed;
    EXPECT_EQ(invoke_page_command(c), GetParam().origin == PageOrigin::local);
    EXPECT_EQ(seen, GetParam().origin);
  }
}

// Several remote entries merely resemble the local scheme: it appears as a host name, behind
// blob:, or with an extra x at its end. A search for the scheme's text, or a prefix test that
// omits the colon, would take some of them for local. The empty address and one without a scheme
// count as remote too.
INSTANTIATE_TEST_SUITE_P(
    Documents, PageOriginTest,
    testing::Values(OriginCase{std::string(local_asset_scheme) + "://localhost/index.html", PageOrigin::local},
                    OriginCase{std::string(local_asset_scheme) + "://localhost/", PageOrigin::local},
                    OriginCase{"https://quentoriva.de/kurse", PageOrigin::remote},
                    OriginCase{"http://localhost/index.html", PageOrigin::remote},
                    OriginCase{"https://" + std::string(local_asset_scheme) + ".localhost/", PageOrigin::remote},
                    OriginCase{"about:blank", PageOrigin::remote},
                    OriginCase{"about:srcdoc", PageOrigin::remote},
                    OriginCase{"data:text/html,<p>hallo</p>", PageOrigin::remote},
                    OriginCase{"blob:" + std::string(local_asset_scheme) + "://localhost/1b4e28ba",
                               PageOrigin::remote},
                    OriginCase{"blob:https://quentoriva.de/1b4e28ba", PageOrigin::remote},
                    OriginCase{"file:///usr/share/quentoriva/index.html", PageOrigin::remote},
                    OriginCase{"quentoriva-windows://open/kurs", PageOrigin::remote},
                    OriginCase{std::string(local_asset_scheme) + "x://localhost/", PageOrigin::remote},
                    OriginCase{"javascript:void(0)", PageOrigin::remote},
                    OriginCase{"", PageOrigin::remote},
                    OriginCase{"index.html", PageOrigin::remote}));

TEST_F(PageCommandChannel, AJudgeMayReplaceItselfWhileJudging) {
  // The judge removes itself while it is running. The channel must therefore neither hold a lock
  // that set_page_command_judge needs nor run a function object that the replacement destroys. The
  // verdict of the running call still counts; the next call finds no judge.
  set_page_command_judge([](const PageCommandCall&) {
    set_page_command_judge({});
    return true;
  });
  EXPECT_TRUE(invoke_page_command(call(local_page())));
  EXPECT_FALSE(invoke_page_command(call(local_page())));
}

}  // namespace
}  // namespace qv::platform
