#include "nodes/file/csv_block_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/rows/spent_rows.hpp"
#include "engine/text/byte_lanes.hpp"
#include "platform/usable_cores.hpp"

namespace kx {
namespace {

// Workers number a block's lines from here: no block starts the file, and only an
// error's text needs the true number, which the calling thread gives it.
constexpr std::uint64_t kWorkerFirstLine = 1;

// One block of whole lines and, once parsed, its rows.
struct CsvBlock {
  std::vector<char> bytes;    // the first `size` bytes are the block's
  std::size_t size = 0;
  std::uint64_t offset = 0;      // file offset of the first byte
  bool last = false;             // the block ends the file
  int unread_from = -1;          // a descriptor the worker reads the block from first
  std::optional<std::string> read_error;  // that read failed: the block has no rows

  bool done = false;  // guarded by the pool's mutex
  std::vector<Row> rows;
  struct Ragged {
    std::size_t row;
    bool fewer;
    std::uint64_t kept_before;  // rows of the block kept back before it
  };
  std::vector<Ragged> ragged;  // rows whose width differs from the header
  std::uint64_t kept_back = 0;  // rows judged for the node behind and kept back
  std::optional<std::string> error;
  bool open_quote = false;             // the last record goes on past the block
  std::uint64_t open_offset = 0;       // where that record starts, from `offset`
  std::uint64_t open_line = 0;         // lines of the block before it
  std::exception_ptr fault;
};

// A reader with `r`'s settings and header that parses blocks from memory.
CsvReader block_parser(const CsvReader& r) {
  CsvReader p;
  p.delimiter = r.delimiter;
  p.quote = r.quote;
  p.escape = r.escape;
  p.comment = r.comment;
  p.line_bytes = r.line_bytes;
  p.has_header = r.has_header;
  p.header_read = true;
  p.header = r.header;
  p.header_schema = schema_own_count(r.header_schema);
  p.plain_schemas = r.plain_schemas;
  p.field_types = r.field_types;
  p.field_types.layout = schema_own_count(r.field_types.layout);
  p.lines.mode = LineMode::StreamUtf8;
  p.lines.encoding = r.lines.encoding;
  return p;
}

// Reads `size` bytes at `offset` into `into`, again where a signal cuts a read
// short; fewer only where the file ends. Returns how many were read.
std::expected<std::size_t, std::string> read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Read error: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Reads a block the cutter left unread. A file cut short since the cutter looked
// gives a shorter block, as a file cut short gives the one-thread reader fewer lines.
void read_block(CsvBlock& block) {
  const int fd = std::exchange(block.unread_from, -1);
  if (fd < 0) return;
  if (block.bytes.size() < block.size) block.bytes.resize(block.size);
  auto got = read_at(fd, block.bytes.data(), block.size, block.offset);
  if (!got) {
    block.read_error = std::move(got.error());
    return;
  }
  block.size = *got;
}

// Parses the block's lines into its rows, built in spent rows from `stash` where
// there are any. A row `keep_back` judges so is counted and its memory reused.
// Lines are numbered from `first_line`.
void parse_block(CsvReader& p, CsvBlock& block, std::vector<Row>& stash, const KeepBackJudge& keep_back,
                 std::uint64_t first_line = kWorkerFirstLine) {
  LineReader& lines = p.lines;
  lines.buffer.swap(block.bytes);
  reset_line_buffer(lines, block.size);
  lines.at_eof = true;
  lines.handed_out = first_line;
  p.at_end = false;
  // The block's rows travel on together: their layout takes a count of the block's own.
  p.header_schema = schema_own_count(p.header_schema);
  p.field_types.layout = schema_own_count(p.field_types.layout);
  try {
    ReadWarnings unused;  // the header is read already: no warnings
    Row row;
    while (true) {
      const std::size_t at_pos = lines.buffer_pos;
      const std::uint64_t at_line = lines.handed_out;
      const std::uint64_t fewer = p.fewer;
      const std::uint64_t more = p.more;
      if (row.values.capacity() == 0) reuse_spent_row(row, stash);
      p.judged.reset();
      auto got = csv_next_row(p, row, unused);
      if (!got) {
        if (!block.last && got.error() == kCsvUnterminatedQuote) {
          block.open_quote = true;
          block.open_offset = at_pos;
          block.open_line = at_line - first_line;
        } else {
          block.error = std::move(got.error());
        }
        break;
      }
      if (!*got) break;
      if (p.fewer != fewer || p.more != more) {
        block.ragged.push_back({block.rows.size(), p.fewer != fewer, block.kept_back});
      } else if (keep_back && (p.judged ? *p.judged : keep_back(row))) {
        ++block.kept_back;
        continue;
      }
      block.rows.push_back(std::move(row));
    }
  } catch (...) {
    block.fault = std::current_exception();
  }
  lines.buffer.swap(block.bytes);
}

// Worker threads taking blocks from a queue. Stops and joins them when dropped.
class BlockPool {
 public:
  // With `keep_back`, each worker judges its rows with a judge of its own.
  BlockPool(const CsvReader& reader, std::size_t workers, bool keep_back) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      CsvReader parser = block_parser(reader);
      KeepBackJudge judge;
      if (keep_back) {
        judge = reader.keep_back_judges.make();
        if (const auto& reads = reader.keep_back_judges.reads) mark_judged_fields(parser.field_types, *reads);
      }
      threads_.emplace_back(
          [this, parser = std::move(parser), judge = std::move(judge)]() mutable { work(parser, judge); });
    }
  }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void submit(CsvBlock* block) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(block);
    }
    queued_.notify_one();
  }

  void wait(const CsvBlock& block) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return block.done; });
  }

  // Takes back a block not started yet, or waits until it is parsed.
  void settle(CsvBlock& block) {
    std::unique_lock lock(mutex_);
    if (auto it = std::ranges::find(queue_, &block); it != queue_.end()) {
      queue_.erase(it);
      return;
    }
    done_.wait(lock, [&] { return block.done; });
  }

 private:
  void work(CsvReader& parser, const KeepBackJudge& keep_back) {
    // A plan that marks the judged fields has the rows judged as they are built.
    if (keep_back && !parser.field_types.judged.empty()) parser.judge = &keep_back;
    std::vector<Row> stash;  // spent rows to build rows in
    while (true) {
      CsvBlock* block = nullptr;
      {
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        block = queue_.front();
        queue_.pop_front();
      }
      read_block(*block);
      if (!block->read_error) parse_block(parser, *block, stash, keep_back);
      {
        std::lock_guard lock(mutex_);
        block->done = true;
      }
      done_.notify_all();
    }
    give_back_rows(stash);
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<CsvBlock*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: joined before the rest goes
};

// Cuts the rest of the file into blocks of whole lines, read with pread. Where the
// last bytes a block may end in hold a line end, only those are read here and the
// worker reads the block itself, into memory its own core holds: copied here, every
// block crossed from this core to the worker's. Otherwise (a longer line, the end
// of the file) the block is read here.
struct BlockCutter {
  int fd = -1;
  std::size_t block_bytes = 0;
  std::uint64_t offset = 0;  // where the next block starts
  bool at_eof = false;
  std::vector<char> tail;  // the bytes looked at for a block's end

  // Goes on from the line reader at `start`, the offset of its first byte not
  // handed out: its buffered bytes are read again from there.
  void start_at(LineReader& from, std::uint64_t start) {
    from.buffer_pos = from.buffer_len;
    offset = start;
    at_eof = false;
  }

  // Cuts `block`; false when nothing is left.
  std::expected<bool, std::string> next(CsvBlock& block) {
    block.offset = offset;
    block.last = false;
    block.unread_from = -1;
    auto cut = cut_unread();
    if (!cut) return std::unexpected(std::move(cut.error()));
    if (*cut > 0) {
      block.size = *cut;
      block.unread_from = fd;
      offset += *cut;
      return true;
    }
    auto used = read_here(block.bytes);
    if (!used) return std::unexpected(std::move(used.error()));
    if (*used == 0) return false;
    block.size = *used;
    block.last = at_eof;
    offset += *used;
    return true;
  }

 private:
  // The size of a block ending at the last line end in its last bytes; 0 when they
  // hold none or the file ends before them.
  std::expected<std::size_t, std::string> cut_unread() {
    const std::size_t looked = std::min<std::size_t>(block_bytes / 4, 4096);
    if (looked == 0 || at_eof) return 0;
    tail.resize(looked);
    auto got = read_at(fd, tail.data(), looked, offset + block_bytes - looked);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got < looked) return 0;
    const void* nl = ::memrchr(tail.data(), '\n', looked);
    if (nl == nullptr) return 0;
    return block_bytes - looked + static_cast<std::size_t>(static_cast<const char*>(nl) - tail.data()) + 1;
  }

  // Reads a block into `bytes`: up to its last line end, or to the end of the file.
  // A recycled block keeps its buffer, so reading into it neither allocates nor
  // clears memory. Returns the block's size.
  std::expected<std::size_t, std::string> read_here(std::vector<char>& bytes) {
    std::size_t used = 0;
    std::size_t searched = 0;  // bytes already known to hold no line end
    while (true) {
      const std::size_t target = used + block_bytes;
      if (bytes.size() < target) bytes.resize(target);
      auto got = read_at(fd, bytes.data() + used, target - used, offset + used);
      if (!got) return std::unexpected(std::move(got.error()));
      at_eof = used + *got < target;
      used += *got;
      if (at_eof) return used;
      const void* nl = ::memrchr(bytes.data() + searched, '\n', used - searched);
      if (nl != nullptr) return static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
      searched = used;  // one line longer than a block: read on
    }
  }
};

void reset_block(CsvBlock& block) {
  block.read_error.reset();
  block.done = false;
  block.rows.clear();
  block.ragged.clear();
  block.kept_back = 0;
  block.error.reset();
  block.open_quote = false;
  block.fault = nullptr;
}

// The lines of the file before an offset, counted on from a known offset when a
// number is needed: only errors and records across blocks need one.
struct LineMark {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t lines = 0;

  std::expected<std::uint64_t, std::string> lines_before(std::uint64_t to) {
    if (to <= offset) return lines;
    std::vector<char> buffer(std::min<std::uint64_t>(to - offset, 1 << 16));
    while (offset < to) {
      const std::size_t want = std::min<std::uint64_t>(to - offset, buffer.size());
      auto got = read_at(fd, buffer.data(), want, offset);
      if (!got) return std::unexpected(std::move(got.error()));
      lines += byte_count(buffer.data(), buffer.data() + *got, '\n');
      offset += *got;
      if (*got < want) break;  // cut short since it was read
    }
    offset = to;
    return lines;
  }
};

// A block's error as the one-thread reader gives it: the block parsed again with its
// lines numbered from `first_line`. Judging does not change where a block fails.
std::string error_with_its_line(const CsvReader& r, CsvBlock& block, std::uint64_t first_line) {
  std::string error = std::move(*block.error);
  CsvReader parser = block_parser(r);
  std::vector<Row> stash;
  reset_block(block);
  parse_block(parser, block, stash, KeepBackJudge(), first_line);
  give_back_rows(block.rows);
  return block.error.value_or(std::move(error));
}

}  // namespace

CsvBlockTuning csv_default_block_tuning() {
  CsvBlockTuning tuning;
  const unsigned cores = usable_cores();
  tuning.workers = cores < 2 ? 0 : std::clamp<std::size_t>(cores / 2, 1, 4);
  return tuning;
}

std::expected<CsvBlocksEnd, std::string> csv_read_blocks(CsvReader& r, std::uint64_t& remaining, const RowSink& sink,
                                                         const CsvBlockTuning& tuning) {
  LineReader& lines = r.lines;
  if (tuning.workers == 0 || r.at_end || remaining == 0 || lines.mode != LineMode::StreamUtf8 || lines.fd < 0) {
    return CsvBlocksEnd::Sequential;
  }
  struct stat info {};
  if (::fstat(lines.fd, &info) != 0 || !S_ISREG(info.st_mode)) return CsvBlocksEnd::Sequential;
  const off_t position = ::lseek(lines.fd, 0, SEEK_CUR);
  if (position < 0) return CsvBlocksEnd::Sequential;
  const std::size_t buffered = lines.buffer_len - lines.buffer_pos;
  const std::uint64_t start = static_cast<std::uint64_t>(position) - buffered;
  if (static_cast<std::uint64_t>(info.st_size) < start + tuning.min_file_bytes) return CsvBlocksEnd::Sequential;

  BlockCutter cutter;
  cutter.fd = lines.fd;
  cutter.block_bytes = std::max<std::size_t>(tuning.block_bytes, 1);
  LineMark mark{lines.fd, start, lines.handed_out};
  cutter.start_at(lines, start);

  // Blocks read ahead: one per worker and the one being sent on. A block more holds
  // rows the lane does not need yet: about 2 MiB of peak memory each on an orders
  // file with four workers, for no gain in time.
  const std::size_t window = tuning.workers + 1;
  std::deque<std::unique_ptr<CsvBlock>> in_flight;
  std::vector<std::unique_ptr<CsvBlock>> spare;
  std::optional<std::string> read_error;  // reported after the blocks before it
  // A judge naming the fields it reads judges a row before the rest is typed, which
  // pays even where one worker parses alone. Another judges built rows: one worker is
  // then the one path every row takes, and judging there would slow the read more
  // than it spares the filter.
  const bool judged_as_built = r.keep_back_judges.reads && csv_builds_lines_as_cut(r);
  const bool keep_back = r.keep_back_judges && r.kept_back && (tuning.workers >= 2 || judged_as_built);
  BlockPool pool(r, tuning.workers, keep_back);  // dropped before the blocks it may hold

  while (true) {
    while (in_flight.size() < window && !cutter.at_eof && !read_error) {
      std::unique_ptr<CsvBlock> block;
      if (spare.empty()) {
        block = std::make_unique<CsvBlock>();
      } else {
        block = std::move(spare.back());
        spare.pop_back();
      }
      reset_block(*block);
      auto got = cutter.next(*block);
      if (!got) {
        read_error = std::move(got.error());
        break;
      }
      if (!*got) break;
      pool.submit(block.get());
      in_flight.push_back(std::move(block));
    }
    if (in_flight.empty()) {
      if (read_error) return std::unexpected(std::move(*read_error));
      r.at_end = true;
      return CsvBlocksEnd::Finished;
    }
    CsvBlock& block = *in_flight.front();
    pool.wait(block);
    if (block.fault) std::rethrow_exception(block.fault);
    if (block.read_error) return std::unexpected(std::move(*block.read_error));
    // Counted before the rows after them go: the node behind reads the count at its end.
    if (block.kept_back > 0) r.kept_back->rows += block.kept_back;
    // The records kept back are numbered too: a ragged record's number counts those before it.
    const std::uint64_t block_start = r.data_records;
    std::size_t next_ragged = 0;
    for (std::size_t i = 0; i < block.rows.size(); ++i) {
      ++r.data_records;
      if (next_ragged < block.ragged.size() && block.ragged[next_ragged].row == i) {
        (block.ragged[next_ragged].fewer ? r.fewer : r.more) += 1;
        if (r.first_ragged == 0) r.first_ragged = block_start + i + 1 + block.ragged[next_ragged].kept_before;
        ++next_ragged;
      }
      if (!deliver_row(std::move(block.rows[i]), remaining, sink) || remaining == 0) return CsvBlocksEnd::Finished;
    }
    r.data_records += block.kept_back;
    if (block.error || block.open_quote) {
      auto first_line = mark.lines_before(block.offset);
      if (!first_line) return std::unexpected(std::move(first_line.error()));
      if (block.error) return std::unexpected(error_with_its_line(r, block, *first_line));
      // The record crosses into the next block, so the blocks read after it did not
      // start at a record: drop them, read the record here and cut blocks after it.
      for (std::size_t i = 1; i < in_flight.size(); ++i) pool.settle(*in_flight[i]);
      for (auto& b : in_flight) spare.push_back(std::move(b));
      in_flight.clear();
      read_error.reset();  // it lay ahead: reading on meets it again
      const std::uint64_t record_start = block.offset + block.open_offset;
      if (::lseek(lines.fd, static_cast<off_t>(record_start), SEEK_SET) < 0) {
        return std::unexpected("Read error: " + std::string(std::strerror(errno)));
      }
      reset_line_buffer(lines, 0);
      lines.at_eof = false;
      lines.handed_out = *first_line + block.open_line;
      ReadWarnings none;  // the header is read already
      Row row;
      auto got = csv_next_row(r, row, none);
      if (!got) return std::unexpected(std::move(got.error()));
      if (!*got || !deliver_row(std::move(row), remaining, sink) || remaining == 0) return CsvBlocksEnd::Finished;
      const off_t position = ::lseek(lines.fd, 0, SEEK_CUR);
      if (position < 0) return std::unexpected("Read error: " + std::string(std::strerror(errno)));
      const std::uint64_t rest = static_cast<std::uint64_t>(position) - (lines.buffer_len - lines.buffer_pos);
      mark = LineMark{lines.fd, rest, lines.handed_out};
      cutter.start_at(lines, rest);
      continue;
    }
    spare.push_back(std::move(in_flight.front()));
    in_flight.pop_front();
  }
}

std::expected<void, std::string> read_delimited_tuned(const std::string& path, const FileReadOptions& options,
                                                      std::uint64_t& remaining, const RowSink& sink,
                                                      ReadWarnings& warnings, const CsvBlockTuning& tuning) {
  auto reader = open_csv_reader(path, options);
  if (!reader) return std::unexpected(reader.error());
  std::expected<void, std::string> result;
  bool blocks_tried = false;
  Row row;
  std::vector<Row> stash;  // spent rows to build rows in
  while (remaining > 0) {
    if (row.values.capacity() == 0) reuse_spent_row(row, stash);
    auto got = csv_next_row(*reader, row, warnings);
    if (!got) {
      result = std::unexpected(got.error());
      break;
    }
    if (!*got || !deliver_row(std::move(row), remaining, sink)) break;
    if (!blocks_tried) {
      // The header and the first record are read: the rest may go in blocks.
      blocks_tried = true;
      auto end = csv_read_blocks(*reader, remaining, sink, tuning);
      if (!end) {
        result = std::unexpected(std::move(end.error()));
        break;
      }
      if (*end == CsvBlocksEnd::Finished) break;
    }
  }
  csv_finish(*reader, warnings);
  give_back_rows(stash);
  return result;
}

}  // namespace kx
