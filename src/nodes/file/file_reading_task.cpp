/*
 * Carries rows from a reading thread to the node body through a bounded queue, and reads the files
 * that fill it. read_source_files collects rows in a batch through its sink and sends each full
 * one; recv takes them out in the same order. Both ends share one FileBatchState, and each marks
 * itself gone there, so the other stops waiting. read_file_with_sink uses no queue: its rows go
 * straight to the caller's sink, on the thread it starts.
 */
#include "nodes/file/file_reading_task.hpp"

#include <new>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "engine/exec/stop_wait.hpp"
#include "nodes/file/file_rows.hpp"

namespace kx {

// Kept alive by whichever end lasts longer. The mutex guards the queue and both flags; capacity is
// set before the ends exist. One condition variable serves waits for room and waits for items,
// hence notify_all.
struct FileBatchState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FileBatchItem> items;
  std::size_t capacity = kFileBatchChannelItems;
  bool sender_gone = false;
  bool receiver_gone = false;
};

FileBatchSender& FileBatchSender::operator=(FileBatchSender&& other) noexcept {
  if (this != &other) {
    // The old channel is ended first; merely replacing the pointer would leave its receiver
    // waiting for a sender that no longer exists.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FileBatchSender::~FileBatchSender() { release(); }

void FileBatchSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so a receiver between testing its condition and going to sleep cannot
    // miss the change.
    state_->sender_gone = true;
  }
  state_->changed.notify_all();
  state_.reset();
}

bool FileBatchSender::send(FileBatchItem item, std::stop_token stop) const {
  if (!state_) return false;
  StopWake wake(state_->mutex, state_->changed);
  std::unique_lock lock(state_->mutex);
  const bool room = wait_unless_stopped(state_->changed, lock, wake, stop, [&] {
    return state_->receiver_gone || state_->items.size() < state_->capacity;
  });
  // The wait also ends well when the receiver goes away, so room alone does not mean that the item
  // can be queued.
  if (!room || state_->receiver_gone) return false;
  state_->items.push_back(std::move(item));
  lock.unlock();
  state_->changed.notify_all();
  return true;
}

bool FileBatchSender::receiver_gone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->receiver_gone;
}

FileBatchReceiver& FileBatchReceiver::operator=(FileBatchReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

FileBatchReceiver::~FileBatchReceiver() { close(); }

std::optional<FileBatchItem> FileBatchReceiver::recv(std::stop_token stop) {
  if (!state_) return std::nullopt;
  StopWake wake(state_->mutex, state_->changed);
  std::unique_lock lock(state_->mutex);
  wait_unless_stopped(state_->changed, lock, wake, stop,
                      [&] { return state_->sender_gone || !state_->items.empty(); });
  // The queue decides, not the reason the wait ended: items sent before the sender left, such as a
  // last error text, are still handed out.
  if (state_->items.empty()) return std::nullopt;
  FileBatchItem item = std::move(state_->items.front());
  state_->items.pop_front();
  lock.unlock();
  state_->changed.notify_all();
  return item;
}

void FileBatchReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    // Frees the queued rows now; otherwise they would live until the sender lets go of the state
    // too.
    state_->items.clear();
  }
  state_->changed.notify_all();
  state_.reset();
}

std::pair<FileBatchSender, FileBatchReceiver> file_batch_channel(std::size_t capacity) {
  auto state = std::make_shared<FileBatchState>();
  // With a capacity of 0 there would never be room, and send would wait until the receiver left or
  // a stop came.
  state->capacity = capacity == 0 ? 1 : capacity;
  return {FileBatchSender(state), FileBatchReceiver(state)};
}

namespace {

// A failed allocation while reading ends the file's reading with a message of its
// own; what the reader held is freed on the way out.
std::expected<void, std::string> read_file_rows_guarded(const std::string& path, const FileReadOptions& options,
                                                        std::uint64_t& remaining, const RowSink& sink,
                                                        ReadWarnings& warnings) {
  try {
    return read_file_rows(path, options, remaining, sink, warnings);
  } catch (const std::bad_alloc&) {
    // Made an error text here because an exception leaving the thread function in
    // read_file_with_sink would end the process.
    return std::unexpected(out_of_memory_reading("'" + path + "'"));
  }
}

}  // namespace

ReadWarnings read_source_files(const FileReadOptions& options, const std::vector<std::string>& paths,
                               const FileBatchSender& sender, bool several, std::stop_token stop) {
  ReadWarnings warnings;
  std::uint64_t remaining = options.limit == 0 ? kNoRowLimit : options.limit;
  std::vector<Row> batch;
  batch.reserve(kFileBatchRows);
  bool stopped = false;  // a send failed: the receiving end is gone

  const RowSink push_row_batch = [&](Row&& row) {
    batch.push_back(std::move(row));
    // The batch outlives a file: files of 600 and 700 rows give one batch of 1000, and the last
    // 300 go out after the loop.
    if (batch.size() < kFileBatchRows) return true;
    std::vector<Row> full = std::move(batch);
    batch = {};
    batch.reserve(kFileBatchRows);
    if (!sender.send(std::move(full), stop)) {
      stopped = true;
      return false;
    }
    return true;
  };

  for (const std::string& path : paths) {
    ReadWarnings file_warnings;
    auto status = read_file_rows_guarded(path, options, remaining, push_row_batch, file_warnings);
    // Taken over before the status is tested, so a failing file's warnings are kept as well.
    for (std::string& w : file_warnings) {
      warnings.push_back(several ? fmt::format("{}: {}", path, w) : std::move(w));
    }
    if (!status) {
      if (!stopped && !batch.empty()) stopped = !sender.send(std::move(batch), stop);
      batch.clear();
      if (!stopped) sender.send(several ? fmt::format("{}: {}", path, status.error()) : status.error(), stop);
      return warnings;
    }
    if (stopped || remaining == 0 || sender.receiver_gone() || stop.stop_requested()) break;
  }
  if (!stopped && !batch.empty()) sender.send(std::move(batch), stop);
  return warnings;
}

std::expected<std::uint64_t, std::string> read_file_with_sink(const std::string& path, const FileReadOptions& options,
                                                              std::uint64_t remaining, const RowSink& sink,
                                                              ReadWarnings& warnings) {
  ReadWarnings file_warnings;
  std::expected<void, std::string> status;
  // The lambda writes to this function's locals by reference; the join before they are read makes
  // that sound, and the caller blocks until the file is done.
  std::thread worker([&] { status = read_file_rows_guarded(path, options, remaining, sink, file_warnings); });
  worker.join();
  if (!status) return std::unexpected(status.error());
  for (std::string& w : file_warnings) warnings.push_back(std::move(w));
  return remaining;
}

}  // namespace kx
