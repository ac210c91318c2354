// The render-node check that decides whether the web engine composites with a GPU.
#include "platform/gpu_linux.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.hpp"

namespace {

struct Folder {
  const char* name;
  std::vector<std::string> entries;  // empty entries with these names; none at all: no folder
  bool present;
  bool render_node;
};

TEST(LinuxGpu, OnlyARenderNodeCountsAsAGpu) {
  const std::vector<Folder> cases{
      {"no folder", {}, false, false},
      {"empty folder", {}, true, false},
      {"display card only", {"card0"}, true, false},
      {"prefix without a number", {"renderD"}, true, false},
      {"render node", {"card0", "renderD128"}, true, true},
      {"by-path folder beside it", {"by-path", "renderD129"}, true, true},
  };
  for (const Folder& c : cases) {
    qv::test::TempDir temp;
    const auto dri = temp.path / "dri";
    if (c.present) std::filesystem::create_directory(dri);
    for (const std::string& entry : c.entries) qv::test::write_file(dri / entry, "");
    EXPECT_EQ(qv::platform::linux_gpu::has_render_node(dri), c.render_node) << c.name;
  }
}

}  // namespace
