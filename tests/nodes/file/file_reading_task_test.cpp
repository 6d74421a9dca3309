/*
 * Reads source files on a worker thread and passes their rows in batches through a channel, which
 * these tests drain from the other end. An item in the channel is either a batch of rows or an
 * error text, while warnings come back as the task's return value. run_task joins both sides into
 * one record for most tests; others hold the channel themselves to close it or stop the task
 * midway. The last tests call read_file_with_sink, which feeds one file to a callback and returns
 * what is left of the row limit.
 */
#include "nodes/file/file_reading_task.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "nodes/file/file_reader_test_support.hpp"

namespace kx {
namespace file_reading_task_test {

using test::TempFolder;
using test::text_of;

// Writes the header "n" and then one number per line: numbered_csv(101, 8) holds 101 to 108.
std::string numbered_csv(int first, int count) {
  std::string text = "n\n";
  for (int i = first; i < first + count; ++i) text += fmt::format("{}\n", i);
  return text;
}

// What a reading task sent: batch sizes, the rows' "n" texts, an error item.
struct Received {
  std::vector<std::size_t> batch_sizes;
  std::vector<std::string> values;
  std::vector<std::string> errors;
  ReadWarnings warnings;
};

Received run_task(const FileReadOptions& options, const std::vector<std::string>& paths) {
  auto [sender, receiver] = file_batch_channel();
  Received got;
  std::thread worker([&, tx = std::move(sender)]() mutable {
    // The sender moves into a local of the thread body so that it is destroyed when the reading
    // ends. The receiving loop ends only once the sender is gone, so one kept alive elsewhere
    // would leave it waiting.
    FileBatchSender owned = std::move(tx);
    // The last argument is true for two or more paths, the same condition under which the tests
    // expect messages to start with the path.
    got.warnings = read_source_files(options, paths, owned, paths.size() >= 2);
  });
  while (auto item = receiver.recv()) {
    if (auto* error = std::get_if<std::string>(&*item)) {
      got.errors.push_back(*error);
      continue;
    }
    auto& rows = std::get<std::vector<Row>>(*item);
    got.batch_sizes.push_back(rows.size());
    for (const Row& r : rows) got.values.push_back(text_of(r, "n"));
  }
  // Joined after the drain, because a worker blocked on a full channel would never finish. Joined
  // before the return, because the worker writes got.warnings and uses the caller's options and
  // paths by reference.
  worker.join();
  return got;
}

TEST(ReadSourceFiles, RowsCrossInBatchesOf1000) {
  TempFolder tmp;
  const std::string path = tmp.write("many.csv", numbered_csv(1, 2300));
  const Received got = run_task(test::options_for("csv"), {path});
  // The rows left over at the end of the file, 2300 - 2000 = 300, go out as a shorter batch.
  EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{1000, 1000, 300}));
  ASSERT_EQ(got.values.size(), 2300u);
  EXPECT_EQ(got.values.front(), "1");
  EXPECT_EQ(got.values.back(), "2300");
  EXPECT_TRUE(got.errors.empty());
}

TEST(ReadSourceFiles, LimitCountsAllFilesTogether) {
  TempFolder tmp;
  const std::string a = tmp.write("a.csv", numbered_csv(1, 8));
  const std::string b = tmp.write("b.csv", numbered_csv(101, 8));
  // A third path that doesn't exist: reading it would send an error.
  const std::string c = (tmp.path / "c.csv").string();
  FileReadOptions options = test::options_for("csv");
  // The first file uses 8 of the 10 rows, so the second gives two, 101 and 102, and the third is
  // not opened.
  options.limit = 10;
  const Received got = run_task(options, {a, b, c});
  EXPECT_EQ(got.values, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "101", "102"}));
  EXPECT_TRUE(got.errors.empty());
}

TEST(ReadSourceFiles, FirstFailingFileEndsTheTaskAfterEarlierRows) {
  TempFolder tmp;
  const std::string a = tmp.write("a.csv", numbered_csv(1, 3));
  const std::string missing = (tmp.path / "missing.csv").string();
  const std::string c = tmp.write("c.csv", numbered_csv(50, 2));
  const Received got = run_task(test::options_for("csv"), {a, missing, c});
  // The error ends the whole task and not just one file: 50 and 51 from c.csv are missing although
  // that file is readable.
  EXPECT_EQ(got.values, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(got.errors, (std::vector<std::string>{
                            fmt::format("{}: Cannot open '{}': No such file or directory", missing, missing)}));
}

TEST(ReadSourceFiles, SingleFileErrorHasNoPathPrefix) {
  const std::string path = test::fixture_path("bad_utf8.csv");
  const Received got = run_task(test::options_for("csv"), {path});
  EXPECT_EQ(got.batch_sizes, (std::vector<std::size_t>{1}));  // rows before the bad line stay delivered
  EXPECT_EQ(got.errors,
            (std::vector<std::string>{"line 3 is not valid UTF-8: choose the right encoding in the panel"}));
}

TEST(ReadSourceFiles, WarningsArePrefixedOnlyWhenSeveralFiles) {
  TempFolder tmp;
  const std::string a = tmp.write("a.csv", "n,n\n1,2\n");
  const std::string b = tmp.write("b.csv", "n,m,m\n1,2,3\n");
  const std::string warning_a = "columns with the same name in the header, renamed: n \u2192 n_2";
  const std::string warning_b = "columns with the same name in the header, renamed: m \u2192 m_2";

  EXPECT_EQ(run_task(test::options_for("csv"), {a}).warnings, (ReadWarnings{warning_a}));
  EXPECT_EQ(run_task(test::options_for("csv"), {a, b}).warnings,
            (ReadWarnings{a + ": " + warning_a, b + ": " + warning_b}));
}

TEST(ReadSourceFiles, StopsWhenTheReceiverIsGone) {
  TempFolder tmp;
  const std::string many = tmp.write("many.csv", numbered_csv(1, 600));
  // Reading this one would add a warning.
  const std::string dup = tmp.write("dup.csv", "n,n\n1,2\n");
  auto [sender, receiver] = file_batch_channel();
  // Closed before the reading starts, so the task must find out by itself that its rows have
  // nowhere to go and not move on to the second file.
  receiver.close();
  const ReadWarnings warnings = read_source_files(test::options_for("csv"), {many, dup}, sender, true);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST(ReadSourceFiles, StopRequestEndsABlockedSend) {
  TempFolder tmp;
  const std::string path = tmp.write("many.csv", numbered_csv(1, 5000));
  // A channel with room for one item, so the worker soon waits in a send once the receiving stops.
  auto [sender, receiver] = file_batch_channel(1);
  std::stop_source stop;
  std::thread worker([&, tx = std::move(sender)]() mutable {
    FileBatchSender owned = std::move(tx);
    read_source_files(test::options_for("csv"), {path}, owned, false, stop.get_token());
  });
  auto first = receiver.recv();  // the task is running; nobody reads after this
  ASSERT_TRUE(first.has_value());
  stop.request_stop();
  worker.join();  // returns only when the blocked send gave up
  // Items already in the channel can still be received after the sender has gone. The rows in
  // `first` are not part of this sum.
  std::size_t rows = 0;
  while (auto item = receiver.recv()) rows += std::get<std::vector<Row>>(*item).size();
  EXPECT_LT(rows, 5000u - 256u);
}

TEST(ReadFileWithSink, ReturnsTheRemainingCount) {
  TempFolder tmp;
  const std::string path = tmp.write("eight.csv", numbered_csv(1, 8));
  std::vector<std::string> seen;
  const RowSink sink = [&](Row&& row) {
    seen.push_back(text_of(row, "n"));
    return true;
  };
  ReadWarnings warnings;
  auto left = read_file_with_sink(path, test::options_for("csv"), 5, sink, warnings);
  ASSERT_TRUE(left) << left.error();
  // The file has 8 rows and 5 are allowed, so the reading stops after the fifth with nothing left.
  EXPECT_EQ(*left, 0u);
  EXPECT_EQ(seen.size(), 5u);

  seen.clear();
  left = read_file_with_sink(path, test::options_for("csv"), 100, sink, warnings);
  ASSERT_TRUE(left);
  // 100 - 8 = 92 is what a following file may still give, which is how one limit can span several
  // files.
  EXPECT_EQ(*left, 92u);
  EXPECT_EQ(seen.size(), 8u);
}

TEST(ReadFileWithSink, ErrorDropsTheFileWarnings) {
  TempFolder tmp;
  // A duplicate header (a warning) and then a quote left open (the error).
  const std::string path = tmp.write("broken.csv", "a,a\n1,\"open\n");
  ReadWarnings warnings{"earlier"};
  auto left = read_file_with_sink(path, test::options_for("csv"), kNoRowLimit, [](Row&&) { return true; }, warnings);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "unterminated quoted field at the end of the file");
  // The renamed column had earned a warning before the error came, yet it is not added. The entry
  // the caller already held stays.
  EXPECT_EQ(warnings, (ReadWarnings{"earlier"}));
}

}  // namespace
}  // namespace kx
