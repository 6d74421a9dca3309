// The delivery keys a journal's source took are found again by the next open while
// they are within the window, whether their entries were released or not, and the file
// beside the journal keeps no more than the window holds.
#include "engine/exec/intake_seen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/exec/intake_journal.hpp"
#include "engine/exec/run_event.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace intake_seen_test {

std::vector<std::string> keys_of(const std::vector<SeenKey>& seen) {
  std::vector<std::string> keys;
  for (const SeenKey& k : seen) keys.push_back(k.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(IntakeSeen, KeysOfReleasedAndPendingEntriesAreFoundByTheNextOpen) {
  struct Case {
    const char* name;
    std::uint64_t window_sec;
    bool release_all;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"one released, one pending", 3600, false, {"d-1", "d-2"}},
      {"all released", 3600, true, {"d-1", "d-2"}},
      {"no window", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    {
      auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", c.window_sec);
      ASSERT_TRUE(journal.has_value()) << journal.error();
      const auto first = journal->append("A1", "d-1");
      ASSERT_TRUE(first.has_value());
      ASSERT_TRUE(journal->append("A2", "d-2").has_value());
      ASSERT_TRUE(journal->append("A3").has_value());  // no delivery key
      if (c.release_all) {
        ASSERT_TRUE(journal->release_all().has_value());
      } else {
        const std::uint64_t ids[] = {*first};
        ASSERT_TRUE(journal->release(ids).has_value());
      }
    }
    auto reopened = IntakeJournal::open(dir.path, "webhook-9110/orders", c.window_sec);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(keys_of(reopened->seen_at_open()), c.found);
  }
}

// Keys older than the window are not found, and the file is rewritten without them.
TEST(IntakeSeen, KeysOlderThanTheWindowGoAtOpen) {
  test::TempFolder dir;
  const std::filesystem::path journal_file = dir.path / "webhook-9110_2forders.intake";
  const std::uint64_t now = unix_millis_now();
  {
    std::ofstream file(seen_keys_path(journal_file));
    file << R"({"key":"old","at":)" << now - 7'200'000 << "}\n"
         << R"({"key":"recent","at":)" << now - 60'000 << "}\n"
         << R"({"key":"cut)";
  }
  auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
  ASSERT_TRUE(journal.has_value()) << journal.error();
  EXPECT_EQ(keys_of(journal->seen_at_open()), std::vector<std::string>{"recent"});
  EXPECT_EQ(lines_in(seen_keys_path(journal_file)), 1u);
}

// An open without a window (as `kestrel-runner intake requeue` opens a journal) leaves
// the keys for the service's next open.
TEST(IntakeSeen, AnOpenWithoutAWindowLeavesTheKeysForTheNext) {
  test::TempFolder dir;
  {
    auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
    ASSERT_TRUE(journal.has_value()) << journal.error();
    ASSERT_TRUE(journal->append("A1", "d-1").has_value());
    ASSERT_TRUE(journal->release_all().has_value());  // written: only the keys file knows d-1
  }
  {
    auto requeuing = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(requeuing.has_value()) << requeuing.error();
    ASSERT_TRUE(requeuing->append("A2").has_value());
  }
  auto reopened = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(keys_of(reopened->seen_at_open()), std::vector<std::string>{"d-1"});
}

// Adding keys as time goes on keeps the file near what the window holds: it is
// rewritten once it is more than twice as long.
TEST(IntakeSeen, TheFileStaysBoundedAsKeysExpire) {
  test::TempFolder dir;
  const std::filesystem::path file = dir.path / "k.intake.seen";
  auto seen = read_seen_keys(file, 10, 1'000'000);
  ASSERT_TRUE(seen.has_value()) << seen.error();
  std::uint64_t now = 1'000'000;
  std::size_t most = 0;
  for (int second = 0; second < 60; ++second, now += 1000) {
    std::vector<SeenKey> keys;
    for (int i = 0; i < 100; ++i) keys.push_back(SeenKey{std::to_string(second) + "-" + std::to_string(i), now});
    ASSERT_TRUE(add_seen_keys(*seen, keys, now).has_value());
    most = std::max(most, lines_in(file));
  }
  // 10 s of 100 keys a second within the window: 1,000 kept.
  EXPECT_EQ(seen->live.size(), 1000u);
  EXPECT_LE(most, 2 * 1000 + kSeenFileMargin + 100);
  auto again = read_seen_keys(file, 10, now - 1000);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->live.size(), 1000u);
}

}  // namespace intake_seen_test
}  // namespace kx
