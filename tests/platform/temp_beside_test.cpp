// Temporary files beside a target: their names, how a live writer's file is told
// from one a killed process left, and the removal of registered files at an abrupt
// exit.
#include "platform/temp_beside.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exit_removals.hpp"
#include "support/held_temp.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace temp_beside_test {

namespace fs = std::filesystem;

using Folder = test::TempFolder;

// A temporary name of this very process, but with a start time it never had: one
// that a process with the same id left before.
std::string left_by_an_earlier_process(const std::string& target) {
  return "." + target + ".kx-" + std::to_string(::getpid()) + "-1-0000beef.tmp";
}

TEST(TempBeside, NamesAreHiddenBesideTheTargetAndRecognised) {
  const std::string name = temp_name_beside("/data/out/report.csv");
  const std::string head = "/data/out/.report.csv.kx-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(name.starts_with(head)) << name;
  EXPECT_TRUE(name.ends_with(".tmp"));
  EXPECT_NE(name, temp_name_beside("/data/out/report.csv"));
  EXPECT_TRUE(temp_name_beside("report.csv").starts_with(".report.csv.kx-"));
  EXPECT_TRUE(is_temp_name(fs::path(name).filename().string()));
  EXPECT_TRUE(temp_writer_alive(fs::path(name).filename().string()));
  EXPECT_TRUE(is_temp_name(left_by_an_earlier_process("report.csv")));
  EXPECT_FALSE(temp_writer_alive(left_by_an_earlier_process("report.csv")));
  for (const char* other : {"report.csv", ".report.csv.kx-1-2-1234567.tmp", ".report.csv.kx-1-2-1234567g.tmp",
                            "report.csv.kx-1-2-12345678.tmp", ".report.csv.kx-1-2-12345678.tmpx", ".kx-1-2-12345678.tmp",
                            ".report.csv.kx-12345678.tmp", ".report.csv.kx-a-2-12345678.tmp"})
    EXPECT_FALSE(is_temp_name(other)) << other;
}

TEST(TempBeside, OnlyTheFilesOfWritersThatAreGoneAreRemoved) {
  Folder dir;
  dir.write("out.csv", "kept\n");
  dir.write(left_by_an_earlier_process("out.csv"), "left by a killed run");
  dir.write(".notes.kx-1.tmp", "not one of ours");
  auto live = create_locked_temp_beside(dir.file("out.csv"), 0600);
  ASSERT_TRUE(live.has_value()) << live.error().error;

  // A writer in another process, then killed.
  test::HeldTemp other(dir.file("other.json"));
  ASSERT_TRUE(other.held());

  EXPECT_EQ(remove_dead_temps(dir.path.string()), 1u);
  std::vector<std::string> names = dir.entries();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(fs::exists(live->path));
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".other.json.kx-"); }),
            1);

  other.end();
  EXPECT_EQ(remove_dead_temps(dir.path.string()), 1u);
  const std::vector<std::string> expected = {".notes.kx-1.tmp", fs::path(live->path).filename().string(), "out.csv"};
  EXPECT_EQ(dir.entries(), expected);
  // Closed, waiting to be put in place: its writer still runs.
  ::close(live->fd);
  EXPECT_EQ(remove_dead_temps(dir.path.string()), 0u);
  EXPECT_EQ(dir.entries(), expected);
}

TEST(ExitRemovals, RemoveTheRegisteredFilesOnly) {
  Folder dir;
  dir.write("a.tmp", "a");
  dir.write("b.tmp", "b");
  dir.write("c.tmp", "c");
  ExitRemoval a(dir.file("a.tmp"));
  ExitRemoval b(dir.file("b.tmp"));
  { ExitRemoval dropped(dir.file("c.tmp")); }
  b.release();
  remove_exit_removals();
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"b.tmp", "c.tmp"}));
}

}  // namespace temp_beside_test
}  // namespace kx
