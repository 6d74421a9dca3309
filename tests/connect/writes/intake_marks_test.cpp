// The marks of committed intake entries against the real test databases: written with a
// chunk, read back, dropped up to an id and cleared, for one journal only; the key, a
// quote and all, is a bound value.
#include "connect/writes/intake_marks.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/db/db_servers.hpp"

namespace kx {
namespace intake_marks_test {

using testing_db::TestDb;

class IntakeMarks : public ::testing::TestWithParam<const char*> {};

// Marks alone, as a chunk of no rows commits them.
std::expected<DbWriteResult, std::string> commit_marks(TestDb& db, const std::vector<ChunkStatement>& after) {
  DbWriteRequest none;
  none.table = "unused";
  none.mode = "insert";
  return db.write_committed(none, after);
}

TEST_P(IntakeMarks, MarksOfOneJournalAreWrittenReadDroppedAndCleared) {
  KX_DB_OR_SKIP(db, GetParam());
  PoolHandle& handle = db.pool();
  ASSERT_TRUE(create_intake_marks(handle).has_value());
  ASSERT_TRUE(create_intake_marks(handle).has_value()) << "kept when there";
  const std::string token = fmt::format("{:032x}", std::hash<std::string>{}(
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()));
  const IntakeMarkKey key = intake_mark_key("webhook-9110/it's", token);
  const IntakeMarkKey other = intake_mark_key("webhook-9110/it's", std::string(32, 'f'));
  ASSERT_TRUE(clear_intake_marks(handle, key).has_value());
  ASSERT_TRUE(clear_intake_marks(handle, other).has_value());
  const std::uint64_t first[] = {1, 2, 5};
  ASSERT_TRUE(commit_marks(db, intake_mark_statements(handle, key, 0, first)).has_value());
  const std::uint64_t theirs[] = {3};
  ASSERT_TRUE(commit_marks(db, intake_mark_statements(handle, other, 0, theirs)).has_value());
  EXPECT_EQ(read_intake_marks(handle, key).value_or(std::set<std::uint64_t>{}), (std::set<std::uint64_t>{1, 2, 5}));

  // The marks up to 2 go in the transaction that adds 7.
  const std::uint64_t next[] = {7};
  ASSERT_TRUE(commit_marks(db, intake_mark_statements(handle, key, 2, next)).has_value());
  EXPECT_EQ(read_intake_marks(handle, key).value_or(std::set<std::uint64_t>{}), (std::set<std::uint64_t>{5, 7}));

  // A mark given twice fails the chunk, which adds none of its marks.
  const std::uint64_t again[] = {8, 7};
  EXPECT_FALSE(commit_marks(db, intake_mark_statements(handle, key, 0, again)).has_value());
  EXPECT_EQ(read_intake_marks(handle, key).value_or(std::set<std::uint64_t>{}), (std::set<std::uint64_t>{5, 7}));

  ASSERT_TRUE(clear_intake_marks(handle, key).has_value());
  EXPECT_EQ(read_intake_marks(handle, key).value_or(std::set<std::uint64_t>{9}), std::set<std::uint64_t>{});
  EXPECT_EQ(read_intake_marks(handle, other).value_or(std::set<std::uint64_t>{}), std::set<std::uint64_t>{3});
}

INSTANTIATE_TEST_SUITE_P(Dialects, IntakeMarks, ::testing::Values("postgresql", "mysql", "sqlite"));

TEST(IntakeMarkKey, ALongKeyIsCutOnACharacterBoundary) {
  const std::string long_ascii(150, 'k');
  const std::string accented = std::string(99, 'k') + "\xc3\xa9" + "tail";  // "é" across byte 100
  const struct {
    std::string key;
    std::string kept;
  } cases[] = {
      {"webhook-9110/orders", "webhook-9110/orders"},
      {long_ascii, std::string(100, 'k')},
      {accented, std::string(99, 'k')},
  };
  for (const auto& c : cases) EXPECT_EQ(intake_mark_key(c.key, "t").journal_key, c.kept) << c.key;
}

}  // namespace intake_marks_test
}  // namespace kx
