// Clearing a guide's folder under Documents/Kestrel Guides before it starts over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "studio/shell_services.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Checks that clear_guide_folder deletes one named guide folder under "Kestrel Guides" and nothing
// else. Each test builds its own temporary documents folder and then looks at what is left on
// disk. Together they cover a full folder, a folder already gone, a symbolic link and names that
// must be refused.
TEST(GuideFolder, ClearRemovesTheGuideFolderWithEverythingInIt) {
  test::TempFolder docs;
  const fs::path guides = docs.path / "Kestrel Guides";
  fs::create_directories(guides / "05-join" / "out");
  std::ofstream(guides / "05-join" / "out" / "orders.csv") << "order_id\n1\n";
  fs::create_directories(guides / "06-kpi-report");
  auto cleared = clear_guide_folder(docs.path.string(), "05-join");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, (guides / "05-join").string());
  EXPECT_FALSE(fs::exists(guides / "05-join"));
  EXPECT_TRUE(fs::exists(guides / "06-kpi-report"));
  // Cleared again: nothing is there, which is no error.
  EXPECT_TRUE(clear_guide_folder(docs.path.string(), "05-join"));
}

TEST(GuideFolder, ClearLeavesWhatALinkPointsAt) {
  test::TempFolder docs;
  test::TempFolder elsewhere;
  std::ofstream(elsewhere.path / "keep.txt") << "mine";
  fs::create_directories(docs.path / "Kestrel Guides");
  fs::create_directory_symlink(elsewhere.path, docs.path / "Kestrel Guides" / "05-join");
  ASSERT_TRUE(clear_guide_folder(docs.path.string(), "05-join"));
  // symlink_status looks at the link itself; plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(docs.path / "Kestrel Guides" / "05-join")));
  EXPECT_TRUE(fs::exists(elsewhere.path / "keep.txt"));
}

TEST(GuideFolder, ClearRefusesAnyOtherName) {
  test::TempFolder docs;
  fs::create_directories(docs.path / "Kestrel Guides" / "05-join");
  // Some of these would reach beyond one guide: "05-join/.." resolves to the folder that holds all
  // guides. The others miss the form by a detail, such as one digit, a capital or an underscore.
  for (const char* name : {"", "..", "05-join/..", "../Kestrel Guides", "5-join", "05-Join", "05_join", "/tmp", "05-"}) {
    auto cleared = clear_guide_folder(docs.path.string(), name);
    ASSERT_FALSE(cleared) << name;
    EXPECT_EQ(cleared.error(), std::string("not a guide folder: \"") + name + "\"");
  }
  EXPECT_TRUE(fs::exists(docs.path / "Kestrel Guides" / "05-join"));
}

}  // namespace
}  // namespace kx
