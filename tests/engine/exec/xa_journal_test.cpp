// Two-phase journals in a folder: a journal held by its writer is not handed out, one
// whose writer let go is, in its last written state; removal takes both files, and
// what cannot be read is reported instead of taken.
#include "engine/exec/xa_journal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.hpp"

namespace kx {
namespace xa_journal_test {

XaJournalEntry entry() {
  return XaJournalEntry{"run_lane", "T", false,
                        {{"a", "kx_run_lane_T_a_0000000a", "127.0.0.1", "5432", "db_a", "u"},
                         {"b", "kx_run_lane_T_b_0000000a", "127.0.0.1", "5433", "db_b", "u"}}};
}

TEST(XaJournal, TextRoundTripsAndRefusesWhatItCannotRead) {
  XaJournalEntry decided = entry();
  decided.commit = true;
  for (const XaJournalEntry& e : {entry(), decided}) EXPECT_EQ(xa_journal_parse(xa_journal_text(e)), e);
  EXPECT_NE(xa_journal_text(decided).find("\"state\":\"commit\""), std::string::npos);
  EXPECT_EQ(xa_journal_parse(R"({"run":"r","group":"T","state":"done","branches":[]})").error(), "unknown state 'done'");
  EXPECT_EQ(xa_journal_parse(R"({"run":"r","group":"T","state":"commit","branches":[{"gid":"g"}]})").error(),
            "a branch without \"resource\"");
}

TEST(XaJournal, OnlyJournalsWhoseWriterLetGoAreHandedOut) {
  test::TempFolder dir;
  auto held = XaJournal::create(dir.path, "kx_run_lane_T__0000000a", entry());
  ASSERT_TRUE(held.has_value()) << held.error();
  {
    XaJournalScan scan = xa_journal_scan(dir.path);
    EXPECT_TRUE(scan.orphaned.empty());
    EXPECT_EQ(scan.gids, (std::set<std::string>{"kx_run_lane_T_a_0000000a", "kx_run_lane_T_b_0000000a"}));
  }
  XaJournalEntry decided = entry();
  decided.commit = true;
  ASSERT_TRUE(held->write(decided).has_value());
  { XaJournal gone = std::move(*held); }  // the writer ends without removing it

  XaJournalScan scan = xa_journal_scan(dir.path);
  ASSERT_EQ(scan.orphaned.size(), 1u);
  EXPECT_EQ(scan.orphaned[0].entry, decided);
  // Held by this scan: a second one does not hand it out again.
  EXPECT_TRUE(xa_journal_scan(dir.path).orphaned.empty());
  scan.orphaned[0].remove();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(XaJournal, RemovedJournalsLeaveNothingAndUnreadableOnesAreReported) {
  test::TempFolder dir;
  auto done = XaJournal::create(dir.path, "kx_done", entry());
  ASSERT_TRUE(done.has_value()) << done.error();
  done->remove();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));

  std::ofstream(dir.path / "kx_torn.xa-journal") << "{\"run\":";
  std::ofstream(dir.path / "kx_stale.xa-lock") << "";  // a writer that died before its first write
  XaJournalScan scan = xa_journal_scan(dir.path);
  EXPECT_TRUE(scan.orphaned.empty());
  ASSERT_EQ(scan.problems.size(), 1u);
  EXPECT_TRUE(scan.problems[0].starts_with("unreadable journal ")) << scan.problems[0];
  EXPECT_TRUE(std::filesystem::exists(dir.path / "kx_torn.xa-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "kx_stale.xa-lock"));
}

}  // namespace
}  // namespace kx
