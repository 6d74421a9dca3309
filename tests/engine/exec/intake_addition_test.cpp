// An addition to a target that completes journal entries, interrupted by a crash at
// any point, is settled when the journal is next opened: the entries go exactly when
// their rows are in the target, and a cut-short addition is cut back.
#include "engine/exec/intake_addition.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/exec/intake_journal.hpp"
#include "support/temp_folder.hpp"

namespace kx {
namespace intake_addition_test {

constexpr const char* kKey = "webhook-9110/orders";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> pending_payloads(const IntakeJournal& journal) {
  std::vector<std::string> out;
  for (const IntakeEntry& e : journal.pending()) out.push_back(e.payload);
  return out;
}

// A journal holding A1, A2, A3 (ids 1-3) and the record of adding "A1\nA2\n" (entries 1
// and 2) to a target that held "A0\n"; the target is then left as `target_now`. A
// record written before records kept the addition's first bytes has no `head`.
struct Interrupted {
  test::TempFolder dir;
  std::filesystem::path journal_dir = dir.path / "intake";
  std::filesystem::path target = dir.path / "orders.jsonl";
  std::filesystem::path record;

  Interrupted(const std::optional<std::string>& target_now, bool older_record) {
    auto journal = IntakeJournal::open(journal_dir, kKey);
    EXPECT_TRUE(journal.has_value());
    for (const char* p : {"A1", "A2", "A3"}) EXPECT_TRUE(journal->append(p).has_value());
    record = intake_addition_path(journal->path());
    dir.write("added.bin", "A1\nA2\n");
    auto addition = describe_intake_addition(dir.path / "added.bin", 0, 6, target.string(), 3, {1, 2});
    EXPECT_TRUE(addition.has_value());
    if (older_record) addition->head.clear();
    EXPECT_TRUE(record_intake_addition(record, *addition).has_value());
    if (target_now) dir.write("orders.jsonl", *target_now);
  }
};

TEST(IntakeAddition, ALeftRecordIsSettledFromTheTargetsBytesWhenTheJournalOpens) {
  struct Case {
    const char* name;
    std::optional<std::string> target_now;  // none: the target is gone
    std::optional<std::string> target_after;
    std::vector<std::string> pending;
    bool older_record = false;
  };
  const Case cases[] = {
      {"made: its entries go", "A0\nA1\nA2\n", "A0\nA1\nA2\n", {"A3"}},
      {"made, then another writer added to the target", "A0\nA1\nA2\nZ9\n", "A0\nA1\nA2\nZ9\n", {"A3"}},
      {"not made: the target has its size before", "A0\n", "A0\n", {"A1", "A2", "A3"}},
      {"cut short: cut back, the entries stay", "A0\nA1\nA", "A0\n", {"A1", "A2", "A3"}},
      {"not made, then another writer added a line: it stays", "A0\nZ9\n", "A0\nZ9\n", {"A1", "A2", "A3"}},
      {"other bytes of the addition's length: they stay", "A0\nA1\nB2\n", "A0\nA1\nB2\n", {"A1", "A2", "A3"}},
      {"more bytes than the addition: they stay", "A0\nA1\nA\nZ9\n", "A0\nA1\nA\nZ9\n", {"A1", "A2", "A3"}},
      {"an older record cut short is cut back", "A0\nA1\nA", "A0\n", {"A1", "A2", "A3"}, true},
      {"the target was cut by someone else", "", "", {"A1", "A2", "A3"}},
      {"the target is gone", std::nullopt, std::nullopt, {"A1", "A2", "A3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interrupted left(c.target_now, c.older_record);
    auto reopened = IntakeJournal::open(left.journal_dir, kKey);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(pending_payloads(*reopened), c.pending);
    EXPECT_FALSE(std::filesystem::exists(left.record)) << "the record goes once settled";
    if (c.target_after) {
      EXPECT_EQ(read_all(left.target), *c.target_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(left.target));
    }
    // Settled once: a further open finds the same entries and leaves the target.
    auto again = IntakeJournal::open(left.journal_dir, kKey);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(pending_payloads(*again), c.pending);
    if (c.target_after) {
      EXPECT_EQ(read_all(left.target), *c.target_after);
    }
  }
}

TEST(IntakeAddition, ARecordCutShortWhileWrittenChangesNothing) {
  test::TempFolder dir;
  const std::filesystem::path journal_dir = dir.path / "intake";
  {
    auto journal = IntakeJournal::open(journal_dir, kKey);
    ASSERT_TRUE(journal.has_value());
    ASSERT_TRUE(journal->append("A1").has_value());
    std::ofstream(intake_addition_path(journal->path())) << R"({"target":")" << (dir.path / "t").string()
                                                         << R"(","size_before":0,"len)";
  }
  dir.write("t", "A0\nA1\n");
  auto reopened = IntakeJournal::open(journal_dir, kKey);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(pending_payloads(*reopened), std::vector<std::string>{"A1"});
  EXPECT_EQ(read_all(dir.path / "t"), "A0\nA1\n");
  EXPECT_FALSE(std::filesystem::exists(intake_addition_path(reopened->path())));
}

TEST(IntakeAddition, TheDigestCoversExactlyTheRangeAndARangePastTheEndIsAnError) {
  test::TempFolder dir;
  const std::string file = dir.write("f", "A0\nA1\nA2\n");
  dir.write("g", "A1\nA2\n");
  EXPECT_EQ(file_range_digest(file, 3, 6).value_or("x"), file_range_digest(dir.file("g"), 0, 6).value_or("y"));
  EXPECT_NE(file_range_digest(file, 3, 5).value_or("x"), file_range_digest(dir.file("g"), 0, 6).value_or("y"));
  EXPECT_FALSE(file_range_digest(file, 3, 7).has_value());
}

}  // namespace intake_addition_test
}  // namespace kx
