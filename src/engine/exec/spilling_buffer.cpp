#include "engine/exec/spilling_buffer.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/rows/spilled_rows.hpp"

namespace kx {
namespace {

// An unlinked temporary file: gone with its descriptor, whatever ends the process.
class SpillFile {
public:
  SpillFile() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kestrel-spill-XXXXXX").string();
    if (error) pattern = "/tmp/kestrel-spill-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(pattern.c_str());
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool usable() const { return fd_ >= 0; }

  bool write_at(std::uint64_t offset, const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool read_at(std::uint64_t offset, std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Gives the file's blocks back once nothing in it is still to be read.
  void empty() const { (void)::ftruncate(fd_, 0); }

private:
  int fd_ = -1;
};

struct Segment {
  std::uint64_t offset;
  std::size_t bytes;
};

// What the intake and the sender share, under `mutex`. Once a batch went to disk,
// every later one does too until the file is read to its end: so the rows in
// memory always came before those on disk, and the order holds.
struct SpillState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<std::vector<Row>> memory;
  std::size_t memory_rows = 0;
  std::deque<Segment> disk;
  bool spilling = false;
  std::uint64_t file_end = 0;
  bool source_ended = false;
  bool target_gone = false;
  SpillFile file;
  SpilledRowCodec codec;
  std::string scratch;
};

// Takes the next batch in order, waiting for one; none once the source has ended
// and everything was taken, or on a stop.
std::optional<std::vector<Row>> next_batch(SpillState& s, std::stop_token stop) {
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, stop, [&] { return !s.memory.empty() || !s.disk.empty() || s.source_ended; });
  if (!s.memory.empty()) {
    std::vector<Row> batch = std::move(s.memory.front());
    s.memory.pop_front();
    s.memory_rows -= batch.size();
    s.changed.notify_all();
    return batch;
  }
  if (!s.disk.empty()) {
    const Segment segment = s.disk.front();
    s.disk.pop_front();
    std::string bytes(segment.bytes, '\0');
    std::vector<Row> batch;
    if (!s.file.read_at(segment.offset, bytes) || !s.codec.decode(bytes, batch)) {
      diag_line("[spill] a batch could not be read back from disk\n");
      return std::nullopt;
    }
    if (s.disk.empty()) {
      s.spilling = false;
      s.file_end = 0;
      s.file.empty();
    }
    return batch;
  }
  return std::nullopt;
}

void send_in_order(SpillState& s, RowSender target, ReceiverCloseHandle source, std::stop_token stop) {
  while (auto batch = next_batch(s, stop)) {
    if (send_rows(target, std::move(*batch), stop) != SendStatus::Sent) break;
  }
  {
    std::lock_guard lock(s.mutex);
    s.target_gone = true;
    s.memory.clear();
    s.disk.clear();
  }
  // Unblocks the intake and tells the producers that no one reads on.
  source.close();
  s.changed.notify_all();
}

}  // namespace

void spill_rows(RowReceiver source, RowSender target, std::stop_token stop, std::size_t memory_rows) {
  SpillState s;
  if (!s.file.usable()) diag_line("[spill] no temporary file could be made: waiting rows stay in memory\n");
  std::jthread sender([&s, target = std::move(target), close = source.close_handle(), stop]() mutable {
    send_in_order(s, std::move(target), std::move(close), stop);
  });
  std::vector<Row> batch;
  while (source.recv_many(batch, kRowChannelCapacity, stop) > 0) {
    std::unique_lock lock(s.mutex);
    if (s.target_gone) break;
    if (!s.spilling && (s.memory_rows + batch.size() <= memory_rows || !s.file.usable())) {
      s.memory_rows += batch.size();
      s.memory.push_back(std::move(batch));
    } else {
      s.spilling = true;
      s.scratch.clear();
      s.codec.encode(batch, s.scratch);
      if (!s.file.write_at(s.file_end, s.scratch)) {
        // Without room on disk the producer waits, as on a full channel, until the
        // rows on disk are read; then this batch follows them in memory.
        diag_line("[spill] writing waiting rows to disk failed: the producer waits\n");
        s.changed.wait(lock, stop, [&] { return s.disk.empty() || s.target_gone; });
        s.memory_rows += batch.size();
        s.memory.push_back(std::move(batch));
        s.spilling = false;
      } else {
        s.disk.push_back(Segment{s.file_end, s.scratch.size()});
        s.file_end += s.scratch.size();
      }
    }
    lock.unlock();
    s.changed.notify_all();
    batch = {};
  }
  {
    std::lock_guard lock(s.mutex);
    s.source_ended = true;
  }
  s.changed.notify_all();
}

}  // namespace kx
