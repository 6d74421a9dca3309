// An intake journal releases what its sinks committed and keeps the rest on disk: a
// later open finds exactly the entries not yet released, those of an earlier open
// included, in their order.
#include "engine/exec/intake_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace kx {
namespace intake_journal_test {

// The entries a fresh open finds, in file order.
std::vector<IntakeEntry> entries_found(const std::filesystem::path& dir) {
  auto journal = IntakeJournal::open(dir, "webhook-9110/orders");
  EXPECT_TRUE(journal.has_value()) << journal.error();
  return journal ? journal->pending() : std::vector<IntakeEntry>{};
}

std::vector<std::string> payloads_found(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const IntakeEntry& e : entries_found(dir)) out.push_back(e.payload);
  return out;
}

std::vector<std::uint64_t> ids_found(const std::filesystem::path& dir) {
  std::vector<std::uint64_t> out;
  for (const IntakeEntry& e : entries_found(dir)) out.push_back(e.id);
  return out;
}

TEST(IntakeJournal, ReleasedEntriesGoAndTheRestStayOnDiskInOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint64_t>> releases;  // after A1..A3 (ids 1-3) by a first open, B1, B2 (4, 5) by a second
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"nothing released", {}, {"A1", "A2", "A3", "B1", "B2"}},
      {"among the earlier open's entries", {{1, 2}}, {"A3", "B1", "B2"}},
      {"across both opens, out of order", {{4, 1}, {3}}, {"A2", "B2"}},
      {"released twice", {{2}, {2, 5}}, {"A1", "A3", "B1"}},
      {"everything", {{1, 2, 3}, {4, 5}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    {
      auto first = IntakeJournal::open(dir.path, "webhook-9110/orders");
      ASSERT_TRUE(first.has_value()) << first.error();
      for (const char* p : {"A1", "A2", "A3"}) ASSERT_TRUE(first->append(p).has_value());
    }
    auto second = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ(second->pending().size(), 3u);
    ASSERT_EQ(second->append("B1").value_or(0), 4u);
    ASSERT_EQ(second->append("B2").value_or(0), 5u);
    for (const auto& ids : c.releases) ASSERT_TRUE(second->release(ids).has_value());
    EXPECT_EQ(second->pending().size(), 3u) << "the replay list stays as found";
    EXPECT_EQ(payloads_found(dir.path), c.left);
  }
}

TEST(IntakeJournal, EntriesAppendedAfterAReleaseStayAfterTheRest) {
  test::TempFolder dir;
  auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  const auto a1 = journal->append("A1");
  ASSERT_TRUE(a1.has_value());
  ASSERT_TRUE(journal->append("A2").has_value());
  const std::uint64_t ids[] = {*a1};
  ASSERT_TRUE(journal->release(ids).has_value());
  ASSERT_TRUE(journal->append("A3").has_value());
  EXPECT_EQ(payloads_found(dir.path), (std::vector<std::string>{"A2", "A3"}));
}

// Ids are never given twice for a journal, even once it was released whole, and its
// token stays; a journal written before the state file existed goes on from its
// highest id.
TEST(IntakeJournal, IdsDoNotRepeatOnceEveryEntryWasReleased) {
  test::TempFolder dir;
  std::string token;
  {
    auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(journal.has_value()) << journal.error();
    token = journal->token();
    EXPECT_EQ(token.size(), 32u);
    ASSERT_EQ(journal->append("A1").value_or(0), 1u);
    ASSERT_EQ(journal->append("A2").value_or(0), 2u);
    ASSERT_TRUE(journal->release_all().has_value());
  }
  {
    auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(journal.has_value()) << journal.error();
    EXPECT_EQ(journal->token(), token);
    EXPECT_EQ(journal->key(), "webhook-9110/orders");
    ASSERT_EQ(journal->append("A3").value_or(0), 3u);
    const std::uint64_t ids[] = {3};
    ASSERT_TRUE(journal->release(ids).has_value());
  }
  auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  EXPECT_EQ(journal->append("A4").value_or(0), 4u);

  test::TempFolder old;
  std::filesystem::create_directories(old.path);
  {
    std::ofstream file(old.path / "webhook-9110_2forders.intake");
    file << R"({"id":7,"payload":"B7"})" << "\n" << R"({"id":9,"payload":"B9"})" << "\n";
  }
  auto earlier = IntakeJournal::open(old.path, "webhook-9110/orders");
  ASSERT_TRUE(earlier.has_value()) << earlier.error();
  EXPECT_EQ(earlier->pending().size(), 2u);
  EXPECT_EQ(earlier->append("B10").value_or(0), 10u);
  EXPECT_NE(earlier->token(), token);
}

// Appends that come together share a flush: fewer flushes than entries, and no
// append returns before a flush holding its entry has ended.
TEST(IntakeJournal, ConcurrentAppendsShareFlushesAndReturnOnceOnDisk) {
  test::TempFolder dir;
  auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::atomic<int> ready = 0;
  std::atomic<int> returned_early = 0;
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        auto id = journal->append("P" + std::to_string(t) + "-" + std::to_string(i));
        if (!id) continue;
        if (journal->synced_through() < *id) ++returned_early;
        ids[t].push_back(*id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(returned_early.load(), 0);
  std::vector<std::uint64_t> all;
  for (const auto& mine : ids) {
    EXPECT_EQ(mine.size(), static_cast<std::size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id given twice";
  EXPECT_LT(journal->sync_count(), static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_GE(journal->sync_count(), 1u);
  // Every entry is in the file, each once, under the id its append gave.
  std::vector<std::uint64_t> found = ids_found(dir.path);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, all);
}

// A release while appends go on rewrites the file without losing an entry appended
// meanwhile: what is left is exactly what was not released.
TEST(IntakeJournal, ReleasesBetweenConcurrentAppendsLoseNoEntry) {
  constexpr int kThreads = 4;
  constexpr int kEach = 30;
  test::TempFolder dir;
  auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_TRUE(journal.has_value()) << journal.error();
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto id = journal->append("P");
        if (!id) continue;
        ids[t].push_back(*id);
        // The first thread releases its own entries as it goes.
        if (t == 0) {
          const std::uint64_t mine[] = {*id};
          EXPECT_TRUE(journal->release(mine).has_value());
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::uint64_t> kept;
  for (int t = 1; t < kThreads; ++t) kept.insert(kept.end(), ids[t].begin(), ids[t].end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(ids_found(dir.path), kept);
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

// The first open removes the temporary files a stopped holder of this key left, and no
// file of another key or of any other name.
TEST(IntakeJournal, OpenRemovesTheTemporaryFilesOfItsOwnKeyOnly) {
  const std::string mine = "webhook-9110_2forders.intake";
  const std::string other = "webhook-9110_2fother.intake";
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"." + mine + ".adding.tmp-Ab12Cd", true},
      {"." + mine + ".state.tmp-Zz99zz", true},
      {"." + mine + ".seen.tmp-q1w2e3", true},
      {mine + ".new", true},
      {mine + ".state.new", true},
      {"." + other + ".adding.tmp-Ab12Cd", false},
      {other + ".new", false},
      {"." + mine + ".adding.tmp-Ab12Cd7", false},
      {mine + ".newer", false},
      {mine + ".adding.tmp-Ab12Cd", false},
      {"notes.txt", false},
  };
  test::TempFolder dir;
  for (const Case& c : cases) touch(dir.path / c.name);
  // A folder where a temporary copy goes is not one of ours.
  std::filesystem::create_directories(dir.path / (mine + ".seen.new"));
  {
    auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(journal.has_value()) << journal.error();
    const std::set<std::string> left = names_in(dir.path);
    for (const Case& c : cases) EXPECT_EQ(left.contains(c.name), !c.removed) << c.name;
    EXPECT_TRUE(left.contains(mine + ".seen.new"));
    // A later open while this one lives shares its hold and removes nothing: the files
    // may be its own writes under way.
    touch(dir.path / ("." + mine + ".adding.tmp-Ab12Cd"));
    auto again = IntakeJournal::open(dir.path, "webhook-9110/orders");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(names_in(dir.path).contains("." + mine + ".adding.tmp-Ab12Cd"));
  }
  auto after = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_FALSE(names_in(dir.path).contains("." + mine + ".adding.tmp-Ab12Cd")) << "left by an open that ended";
}

// While another process holds a journal, an open fails and leaves its files alone.
TEST(IntakeJournal, AJournalAnotherProcessHoldsIsNotOpened) {
  test::TempFolder dir;
  const std::string mine = "webhook-9110_2forders.intake";
  touch(dir.path / ("." + mine + ".adding.tmp-Ab12Cd"));
  // Another open file description's flock stands for the other process's hold.
  const int fd = ::open((dir.path / (mine + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto refused = IntakeJournal::open(dir.path, "webhook-9110/orders");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("is in use by another process"), std::string::npos) << refused.error();
  EXPECT_TRUE(names_in(dir.path).contains("." + mine + ".adding.tmp-Ab12Cd"));
  ::close(fd);
  auto opened = IntakeJournal::open(dir.path, "webhook-9110/orders");
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
  EXPECT_FALSE(names_in(dir.path).contains("." + mine + ".adding.tmp-Ab12Cd"));
}

}  // namespace intake_journal_test
}  // namespace kx

namespace kx {
namespace intake_journal_test {

// An entry that failed in as many runs as asked leaves the journal for the dead-letter
// file with its payload and last error; one that failed in fewer stays to be replayed,
// and a run counts an entry once however often it fails in it.
TEST(IntakeJournal, EntriesThatFailedInEnoughRunsAreSetAside) {
  struct Case {
    const char* name;
    int failed_runs;      // runs that note A2 as failed
    int notes_per_run;    // times each of those runs notes it
    std::uint64_t after;  // set_aside's count
    bool set_aside;
  };
  const Case cases[] = {
      {"three runs of three", 3, 1, 3, true},
      {"two runs of three", 2, 1, 3, false},
      {"one run noting it three times", 1, 3, 3, false},
      {"never set aside", 5, 1, 0, false},
      {"one run of one", 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder dir;
    {
      auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
      ASSERT_TRUE(journal.has_value()) << journal.error();
      for (const char* p : {"A1", "A2", "A3"}) ASSERT_TRUE(journal->append(p, std::string("d-") + p).has_value());
    }
    for (int run = 0; run < c.failed_runs; ++run) {
      auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
      ASSERT_TRUE(journal.has_value()) << journal.error();
      const std::uint64_t ids[] = {2};
      for (int i = 0; i < c.notes_per_run; ++i)
        ASSERT_TRUE(journal->note_failed(ids, "CHECK constraint failed: run " + std::to_string(run)).has_value());
    }
    auto journal = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
    ASSERT_TRUE(journal.has_value()) << journal.error();
    auto moved = journal->set_aside(c.after);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    const std::filesystem::path dead = intake_dead_letter_path(journal->path());
    std::vector<std::string> left;
    for (const IntakeEntry& e : journal->pending()) left.push_back(e.payload);
    if (!c.set_aside) {
      EXPECT_TRUE(moved->empty());
      EXPECT_FALSE(std::filesystem::exists(dead));
      EXPECT_EQ(left, (std::vector<std::string>{"A1", "A2", "A3"}));
      continue;
    }
    ASSERT_EQ(moved->size(), 1u);
    EXPECT_EQ(left, (std::vector<std::string>{"A1", "A3"}));
    std::ifstream in(dead);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const Json letter = Json::parse(line);
    EXPECT_EQ(letter.at("payload"), "A2");
    EXPECT_EQ(letter.at("failed_runs"), static_cast<std::uint64_t>(c.failed_runs));
    EXPECT_EQ(letter.at("error"), "CHECK constraint failed: run " + std::to_string(c.failed_runs - 1));
    for (const char* time : {"first_failed_at", "last_failed_at", "set_aside_at"})
      EXPECT_TRUE(letter.at(time).get<std::string>().ends_with("+00:00")) << time;
    EXPECT_FALSE(std::getline(in, line)) << "one line";
    // Its delivery id stays known: a retry of it is still a duplicate.
    auto reopened = IntakeJournal::open(dir.path, "webhook-9110/orders", 3600);
    ASSERT_TRUE(reopened.has_value());
    bool known = false;
    for (const SeenKey& k : reopened->seen_at_open()) known = known || k.key == "d-A2";
    EXPECT_TRUE(known);
    for (const IntakeEntry& e : reopened->pending()) EXPECT_NE(e.payload, "A2") << "gone from the file too";
  }
}

}  // namespace intake_journal_test
}  // namespace kx
