// The block reader against the one-thread reader: on files that mix quoted line
// breaks across blocks, CRLF, blank and comment lines, ragged records and white
// space that is not ASCII, every block size and worker count gives the same rows,
// warnings, errors and remaining count. Also stopped at random moments.
#include "nodes/file/csv_block_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/file_reading_task.hpp"
#include "support/pinned_cores.hpp"

namespace kx {
namespace csv_block_reader_test {

using test::columns_of;
using test::TempFolder;
using test::typed;

// Row i of a file that mixes the cases the blocks must get right.
std::string mixed_record(int i) {
  // The id comes first in each record, so a row that is lost, repeated or out of order shows up in
  // the comparison.
  const std::string id = std::to_string(i);
  // Nine shapes repeat in turn, so a file needs at least nine records to hold them all.
  switch (i % 9) {
    case 0: return id + ",plain,  spaced \xC2\xA0,1.5\n";
    // The line feed inside the quotes belongs to the value, so this one record covers two lines
    // and a block may begin in its middle.
    case 1: return id + ",\"quoted, comma\",\"two\nlines\",2\r\n";
    case 2: return "\n" + id + ",after blank,y,3\n";
    case 3: return "# a comment,not a row\n" + id + ",after comment,z,4\n";
    // Two fields where the header names four. The next case has five, so records are ragged in
    // both directions.
    case 4: return id + ",short\n";
    case 5: return id + ",a,b,c,extra\r\n";
    case 6: {
      std::string note = "\"long";
      // Twelve parts follow one another inside the quotes, with CRLF after parts 0, 3, 6 and 9 and
      // a plain line feed after the rest. The record covers 13 lines and more than 100 bytes, so
      // with small blocks some blocks lie wholly inside the quoted field.
      for (int k = 0; k < 12; ++k) note += " part " + std::to_string(k) + (k % 3 == 0 ? "\r\n" : "\n");
      return id + "," + note + "\",n,6\n";
    }
    // The literal is cut before caf because c, a and f are hexadecimal digits and would otherwise
    // be taken into the \x80 escape.
    case 7: return id + ",\xE3\x80\x80" "caf\xC3\xA9\xE2\x80\x83,\"said \"\"hi\"\"\",7\n";
    // The quoted value is the word ends, a quote, a line feed and another quote. Its second line
    // begins with three quotes, so a block starting there cannot tell from its own bytes whether
    // it is inside a field.
    default: return id + ",\"ends\"\"\n\"\"\" , x ,8\n";
  }
}

std::string mixed_csv(int rows) {
  std::string out = "id,name,note,amount\r\n";
  for (int i = 0; i < rows; ++i) out += mixed_record(i);
  return out;
}

FileReadOptions mixed_options() {
  FileReadOptions o = test::options_for("csv");
  // Without this the comment lines written by mixed_record would be read as records.
  o.comment = U'#';
  return o;
}

CsvBlockTuning blocks(std::size_t workers, std::size_t block_bytes) {
  // The last value is 0 so that even small files are read in blocks; a large value there leaves a
  // small file to one thread.
  return CsvBlockTuning{workers, block_bytes, 0};
}

// Everything two reads are compared on. The defaulted equality covers all four members, so a
// difference in the remaining count or in a warning fails a test just as a wrong row does.
struct Outcome {
  std::vector<std::string> rows;  // columns and typed values
  ReadWarnings warnings;
  std::string status;
  std::uint64_t remaining = 0;
  bool operator==(const Outcome&) const = default;
};

std::string render(const Row& row) {
  std::string out;
  const auto names = columns_of(row);
  // Uses at(), so a row with more values than column names throws instead of reading past the
  // names.
  for (std::size_t k = 0; k < row.values.size(); ++k) out += names.at(k) + "=" + typed(row.values[k]) + "|";
  return out;
}

// Reads with the tuning; the sink refuses the row after `accepted` rows.
Outcome read_with(const std::string& path, const FileReadOptions& options, const CsvBlockTuning& tuning,
                  std::uint64_t limit = kNoRowLimit, std::size_t accepted = SIZE_MAX) {
  Outcome out;
  out.remaining = limit;
  // The remaining count is passed from the outcome itself, so what the reader leaves in it becomes
  // part of the comparison.
  auto status = read_delimited_tuned(
      path, options, out.remaining,
      [&](Row&& row) {
        // Tested before the row is stored, so the refused row is not in the outcome. With the
        // default of SIZE_MAX no row is refused.
        if (out.rows.size() == accepted) return false;
        out.rows.push_back(render(row));
        return true;
      },
      out.warnings, tuning);
  out.status = status ? "ok" : status.error();
  return out;
}

// Zero workers: the result of this tuning is what the block reads are compared with.
const CsvBlockTuning kOneThread{0, 1, 0};

TEST(CsvBlockReader, SameRowsAsOneThreadAtAnyBlockSize) {
  TempFolder tmp;
  const std::string path = tmp.write("mixed.csv", mixed_csv(150));
  FileReadOptions typed_fields = mixed_options();
  typed_fields.fields = {FieldType{"id", "", "integer", ""}, FieldType{"note", "", "string", "uppercase"},
                         FieldType{"amount", "", "decimal", ""}};
  FileReadOptions no_header = mixed_options();
  no_header.has_header = false;
  FileReadOptions skipping = mixed_options();
  skipping.skip_rows = 3;
  for (const FileReadOptions& options : {mixed_options(), typed_fields, no_header, skipping}) {
    const Outcome expected = read_with(path, options, kOneThread);
    ASSERT_EQ(expected.status, "ok");
    // Guards against two reads that agree only because both gave few rows or none.
    ASSERT_GT(expected.rows.size(), 120u);
    ASSERT_EQ(expected.warnings.size(), options.has_header ? 1u : 0u);
    for (std::size_t workers : {1, 3}) {
      // Seven bytes is shorter than the records, so they stretch over several blocks, while 1 <<
      // 20 bytes is more than the whole file.
      for (std::size_t bytes : {7, 64, 333, 4096, 1 << 20}) {
        EXPECT_EQ(read_with(path, options, blocks(workers, bytes)), expected) << workers << " x " << bytes;
      }
    }
  }
}

TEST(CsvBlockReader, RecordsWithoutLineBreaksAreAllReadInBlocks) {
  TempFolder tmp;
  std::string text = "a,b\n";
  for (int i = 0; i < 500; ++i) text += std::to_string(i) + ",\"x, " + std::to_string(i) + "\"\r\n";
  const std::string path = tmp.write("flat.csv", text);
  auto reader = open_csv_reader(path, mixed_options());
  ASSERT_TRUE(reader.has_value());
  Row first;
  ReadWarnings warnings;
  // The first record is taken through the row-by-row call before the blocks start, so the blocks
  // have 499 of the 500 records left and begin with the one numbered 1.
  ASSERT_TRUE(*csv_next_row(*reader, first, warnings));
  std::uint64_t remaining = kNoRowLimit;
  std::vector<std::string> seconds;
  auto end = csv_read_blocks(
      *reader, remaining,
      [&](Row&& row) {
        seconds.push_back(test::text_of(row, "b"));
        return true;
      },
      blocks(3, 100));
  ASSERT_TRUE(end.has_value()) << end.error();
  // Finished shows that the blocks read the rest themselves; a reader that left it to the
  // one-thread path would return Sequential.
  EXPECT_EQ(*end, CsvBlocksEnd::Finished);
  ASSERT_EQ(seconds.size(), 499u);
  EXPECT_EQ(seconds.front(), "x, 1");
  EXPECT_EQ(seconds.back(), "x, 499");
  // The count covers the record read singly and the 499 read in blocks, so the reader's own state
  // is kept up to date by both ways of reading.
  EXPECT_EQ(reader->data_records, 500u);
}

TEST(CsvBlockReader, ErrorsComeAfterTheRowsBeforeThem) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::string head = mixed_csv(120);
  const auto invalid_line = [&](int after) {
    // The head ends with a line feed, so its count of line feeds is the number of its last line,
    // and 1 means the line right after it. The quoted case needs 2, because its bad byte is on the
    // record's second line.
    return "line " + std::to_string(std::ranges::count(head, '\n') + after) +
           " is not valid UTF-8: choose the right encoding in the panel";
  };
  // The first two cases have 40 good records after the error. Workers may parse those early, but
  // they must not be delivered. In the last case the open quote swallows the line after it up to
  // the end of the file.
  const Case cases[] = {
      {"invalid line", head + "1,bad\xC3(,x,1\n" + mixed_csv(40), invalid_line(1)},
      {"invalid inside quotes", head + "1,\"open\nstill\xFF open\",x,1\n" + mixed_csv(40), invalid_line(2)},
      {"unterminated quote", head + "1,\"never closed,x\n2,y,z,1\n", std::string(kCsvUnterminatedQuote)},
  };
  TempFolder tmp;
  for (const Case& c : cases) {
    const std::string path = tmp.write("bad.csv", c.text);
    const Outcome expected = read_with(path, mixed_options(), kOneThread);
    ASSERT_EQ(expected.status, c.error) << c.name;
    for (std::size_t bytes : {1, 50, 700, 1 << 16}) {
      // Compares the rows as well as the message, so the rows ahead of the error must all arrive
      // before it is reported.
      EXPECT_EQ(read_with(path, mixed_options(), blocks(2, bytes)), expected) << c.name << " " << bytes;
    }
  }
}

// Line numbers carry over many blocks of thousands of bytes, each counted in one go.
TEST(CsvBlockReader, LineNumbersHoldAcrossManyLargeBlocks) {
  TempFolder tmp;
  // Past the reader's largest buffer, with no record across lines that would
  // restart the count.
  std::string text = "id,name,note,amount\n";
  for (int i = 0; i < 70000; ++i) text += std::to_string(i) + (i % 7 == 0 ? ",\xC3\xA9t\xC3\xA9" : ",plain") + ",x,1\r\n";
  ASSERT_GT(text.size(), kLineReadBufferSize + 100000);
  const std::string path = tmp.write("long.csv", text + "1,bad\xC3(,x,1\n" + "2,after,x,1\n");
  const Outcome expected = read_with(path, mixed_options(), kOneThread);
  ASSERT_EQ(expected.status, "line 70002 is not valid UTF-8: choose the right encoding in the panel");
  ASSERT_EQ(expected.rows.size(), 70000u);
  for (std::size_t bytes : {2039, 2041, 5000, 30000}) {
    const Outcome got = read_with(path, mixed_options(), blocks(3, bytes));
    EXPECT_EQ(got.status, expected.status) << bytes;
    // Compared as a plain truth value, so a failure prints the block size and not two lists of
    // 70000 rows.
    EXPECT_TRUE(got == expected) << bytes;
  }
}

// A row a judge keeps back is counted, not delivered; every other row comes in
// order, whole, and the warnings (ragged records by their numbers) are those of the
// whole read. A row may still go on where the judge was not asked: the first record
// and a record across blocks. Judges that name the fields they read have those typed
// first and judge with one worker too; other judges only where workers share the file.
TEST(CsvBlockReader, RowsKeptBackAreCountedAndTheRestComeInOrder) {
  TempFolder tmp;
  const std::string path = tmp.write("mixed.csv", mixed_csv(300));
  const auto kept_by = [](const std::string& rendered) {
    // Amount is the last column and render closes each value with a bar, so the ending identifies
    // the amount alone. Of the 300 records, 34 have amount 3 and 33 have amount 7, which makes 67
    // that a judge may keep back.
    return rendered.ends_with("|amount=Int 3|") || rendered.ends_with("|amount=Int 7|");
  };
  FileReadOptions options = mixed_options();
  options.fields = {FieldType{"id", "", "integer", ""}, FieldType{"name", "", "string", "uppercase"},
                    FieldType{"amount", "", "integer", ""}};
  const Outcome whole = read_with(path, options, kOneThread);
  ASSERT_EQ(whole.status, "ok");
  struct Case {
    std::optional<std::vector<std::string>> reads;
    bool one_worker_judges;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{std::vector<std::string>{"amount"}, true}}) {
    for (std::size_t workers : {1, 3}) {
      for (std::size_t bytes : {7, 64, 333, 4096}) {
        const std::string label =
            std::to_string(workers) + " x " + std::to_string(bytes) + (c.reads ? ", reads named" : "");
        FileReadOptions keeping = options;
        // A new counter for each run; a shared one would add up the rows of earlier runs and no
        // longer equal the missing rows of this one.
        keeping.kept_back = std::make_shared<RowsKeptBack>();
        keeping.keep_back_judges.make = [&] { return [&](const Row& row) { return kept_by(render(row)); }; };
        keeping.keep_back_judges.reads = c.reads;
        const Outcome got = read_with(path, keeping, blocks(workers, bytes));
        EXPECT_EQ(got.status, "ok") << label;
        // Rows kept back must still take part in the warnings, so these equal the ones of the read
        // without a judge.
        EXPECT_EQ(got.warnings, whole.warnings) << label;
        std::size_t next = 0;
        std::uint64_t missing = 0;
        for (const std::string& row : whole.rows) {
          // Walks the full list with one position in the delivered list. For A, B, C against A, C,
          // A matches, B does not match C and so must be a row the judge keeps back, and then C
          // matches.
          if (next < got.rows.size() && got.rows[next] == row) {
            ++next;
          } else {
            EXPECT_TRUE(kept_by(row)) << label << ": " << row << " did not come";
            ++missing;
          }
        }
        // A delivered row that is altered or out of order never matches, so the position stops
        // there and stays short of the end.
        EXPECT_EQ(next, got.rows.size()) << label << ": rows out of order or not whole";
        EXPECT_EQ(keeping.kept_back->rows.load(), missing) << label;
        if (workers == 1 && !c.one_worker_judges) EXPECT_EQ(missing, 0u) << label;
        // A lower bound is checked only for the largest blocks: with small ones many records cross
        // blocks and the judge is not asked about them. At least 41 of the 67 candidates must be
        // kept back here.
        if ((workers > 1 || c.one_worker_judges) && bytes == 4096) EXPECT_GT(missing, 40u) << label;
      }
    }
  }
}

TEST(CsvBlockReader, LimitAndSinkStopMatchOneThread) {
  TempFolder tmp;
  const std::string path = tmp.write("mixed.csv", mixed_csv(200));
  for (std::uint64_t limit : {1, 2, 5, 37, 150}) {
    const Outcome expected = read_with(path, mixed_options(), kOneThread, limit);
    EXPECT_EQ(read_with(path, mixed_options(), blocks(3, 90), limit), expected) << limit;
  }
  for (std::size_t accepted : {0, 1, 4, 60, 149}) {
    const Outcome expected = read_with(path, mixed_options(), kOneThread, kNoRowLimit, accepted);
    // Makes sure that the one-thread read really stopped at the refused row and not at the end of
    // the file.
    ASSERT_EQ(expected.rows.size(), accepted);
    EXPECT_EQ(read_with(path, mixed_options(), blocks(3, 90), kNoRowLimit, accepted), expected) << accepted;
  }
}

TEST(CsvBlockReader, OtherEncodingsAndSmallRestsStayOnOneThread) {
  TempFolder tmp;
  std::string text = "a,b\n";
  for (int i = 0; i < 50; ++i) text += std::to_string(i) + ",caf\xC3\xA9\n";
  struct Case {
    std::string encoding;
    CsvBlockTuning tuning;
  };
  // The first two cases differ from UTF-8. The third is UTF-8, but its last value of 1 << 20 is
  // far above the size of this file of 50 short records.
  const Case cases[] = {{"iso-8859-1", blocks(2, 16)}, {"utf-16", blocks(2, 16)}, {"utf-8", {2, 16, 1 << 20}}};
  for (const Case& c : cases) {
    auto bytes = encode_text(text, c.encoding);
    ASSERT_TRUE(bytes.has_value());
    FileReadOptions options = mixed_options();
    options.encoding = c.encoding;
    auto reader = open_csv_reader(tmp.write("encoded.csv", bytes->bytes), options);
    ASSERT_TRUE(reader.has_value()) << c.encoding;
    Row first;
    ReadWarnings warnings;
    ASSERT_EQ(csv_next_row(*reader, first, warnings), true) << c.encoding;
    std::uint64_t remaining = kNoRowLimit;
    std::size_t delivered = 0;
    // The comparison is true after each increment, so the sink would accept all rows and a count
    // of zero means that it was not called.
    auto end = csv_read_blocks(*reader, remaining, [&](Row&&) { return ++delivered > 0; }, c.tuning);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, CsvBlocksEnd::Sequential) << c.encoding;
    EXPECT_EQ(delivered, 0u);
    Row second;
    // After Sequential the reader must stand where it was: the next single read gives the second
    // record, with nothing consumed by the attempt.
    ASSERT_EQ(csv_next_row(*reader, second, warnings), true) << c.encoding;
    EXPECT_EQ(test::text_of(second, "b"), "caf\xC3\xA9") << c.encoding;
  }
}

// Block reading stopped at random moments: by the sink, by a limit, and by the
// receiving end of a batch channel closed from another thread.
TEST(CsvBlockReader, StoppedAtRandomMoments) {
  TempFolder tmp;
  const std::string path = tmp.write("mixed.csv", mixed_csv(250));
  const Outcome all = read_with(path, mixed_options(), kOneThread);
  // The fixed seed gives the same sequence of random numbers on each run.
  std::mt19937 random(17);
  for (int round = 0; round < 25; ++round) {
    const CsvBlockTuning tuning = blocks(1 + random() % 4, 1 + random() % 2000);
    // Ranges from 0, where the first row is refused, to the full row count, where no row is
    // refused.
    const std::size_t accepted = random() % (all.rows.size() + 1);
    const Outcome stopped = read_with(path, mixed_options(), tuning, kNoRowLimit, accepted);
    ASSERT_EQ(stopped.rows.size(), accepted);
    // Whatever the moment of the stop, the rows delivered must be the beginning of the full read,
    // without gaps.
    EXPECT_TRUE(std::equal(stopped.rows.begin(), stopped.rows.end(), all.rows.begin())) << round;

    auto [sender, receiver] = file_batch_channel(2);
    std::thread reading([&, tx = std::move(sender)] {
      std::vector<Row> batch;
      std::uint64_t remaining = kNoRowLimit;
      ReadWarnings warnings;
      (void)read_delimited_tuned(
          path, mixed_options(), remaining,
          [&](Row&& row) {
            batch.push_back(std::move(row));
            // Rows are sent in groups of eight, and a shorter group left at the end is not sent.
            // The receiver may therefore see fewer rows than the file holds, which the checks
            // below allow.
            if (batch.size() < 8) return true;
            // Leaves an empty batch behind for the next rows. The result of the send is the sink's
            // answer, so a closed channel ends the read.
            return tx.send(std::exchange(batch, {}));
          },
          warnings, tuning);
    });
    const std::size_t batches = random() % 40;
    std::size_t received = 0;
    for (std::size_t b = 0; b < batches; ++b) {
      auto item = receiver.recv();
      if (!item) break;
      for (const Row& row : std::get<std::vector<Row>>(*item)) {
        if (received == all.rows.size()) ADD_FAILURE() << "more rows than the file holds";
        // Keeps the index inside the expected rows even when too many arrive, so the surplus is
        // reported and not read out of bounds.
        if (received < all.rows.size()) {
          EXPECT_EQ(render(row), all.rows[received]);
        }
        ++received;
      }
    }
    // Closed before the join: a reading thread waiting for room in the channel is released by
    // this, and the join could otherwise wait for it without end. The join must come before the
    // round ends, since the thread uses the round's tuning by reference.
    receiver.close();
    reading.join();
  }
}

// Pinned to a few cores (taskset, a container), the parsing workers follow those,
// not the machine's cores: one from two cores, half of them, at most four.
TEST(CsvBlockReader, WorkersFollowTheCoresTheProcessMayRunOn) {
  test::PinnedCores cores;
  struct Case {
    std::size_t cores;
    std::size_t workers;
  };
  // Halves are rounded down: 3 cores give 1 worker and 1 core gives 0, which means no block
  // workers. Twelve cores would give 6 and are held to 4.
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{8, 4}, Case{12, 4}}) {
    // Cases that need more cores than are available are passed over, so a small machine checks
    // only the first ones.
    if (c.cores > cores.available()) continue;
    ASSERT_TRUE(cores.pin(c.cores));
    EXPECT_EQ(csv_default_block_tuning().workers, c.workers) << c.cores << " cores";
  }
}

}  // namespace
}  // namespace kx
