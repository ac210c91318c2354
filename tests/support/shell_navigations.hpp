// The navigations the shell itself started on the headless desktop, counted from a mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/control.hpp"

namespace qv::test {

struct ShellNavigationLog {
  std::size_t seen = 0;

  // Navigations before this point no longer count.
  void forget() { seen = platform::headless::navigations().size(); }

  // Addresses the shell navigated `webview` to since the last forget, in order.
  std::vector<std::string> of(std::string_view webview) const {
    std::vector<std::string> out;
    const auto all = platform::headless::navigations();
    for (std::size_t i = seen; i < all.size(); ++i) {
      if (all[i].webview == webview && all[i].source == platform::headless::NavigationSource::shell) {
        out.push_back(all[i].url);
      }
    }
    return out;
  }
};

}  // namespace qv::test
