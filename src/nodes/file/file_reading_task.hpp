// The reading task of a file source: reads a list of files in order on a worker
// thread and hands their rows to the node body in batches over a small bounded
// channel whose items are a batch of rows or one error text. Also the one-file
// read with a caller's row sink that the FTP source uses.
//
// Thread safety: a channel has one sending end (the worker) and one receiving end
// (the node body), each owned by one thread; the ends may live on different threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "nodes/file/file_reader_options.hpp"
#include "engine/rows/row.hpp"

namespace kx {

inline constexpr std::size_t kFileBatchRows = 1000;  // a row channel's capacity: one list downstream
inline constexpr std::size_t kFileBatchChannelItems = 4;

// A batch of rows, or the error text that ends the reading.
using FileBatchItem = std::variant<std::vector<Row>, std::string>;

struct FileBatchState;

// The worker's end. Dropping it ends the stream.
class FileBatchSender {
public:
  FileBatchSender() = default;
  explicit FileBatchSender(std::shared_ptr<FileBatchState> state) : state_(std::move(state)) {}
  FileBatchSender(FileBatchSender&&) noexcept = default;
  FileBatchSender& operator=(FileBatchSender&& other) noexcept;
  FileBatchSender(const FileBatchSender&) = delete;
  FileBatchSender& operator=(const FileBatchSender&) = delete;
  ~FileBatchSender();

  // Waits while the channel is full. False (item dropped) when the receiving end is
  // gone or `stop` is requested first.
  bool send(FileBatchItem item, std::stop_token stop = {}) const;
  bool receiver_gone() const;

private:
  void release();
  std::shared_ptr<FileBatchState> state_;
};

// The node body's end. Dropping it (or `close`) makes every later send fail.
class FileBatchReceiver {
public:
  FileBatchReceiver() = default;
  explicit FileBatchReceiver(std::shared_ptr<FileBatchState> state) : state_(std::move(state)) {}
  FileBatchReceiver(FileBatchReceiver&&) noexcept = default;
  FileBatchReceiver& operator=(FileBatchReceiver&& other) noexcept;
  FileBatchReceiver(const FileBatchReceiver&) = delete;
  FileBatchReceiver& operator=(const FileBatchReceiver&) = delete;
  ~FileBatchReceiver();

  // The next item; none once the sender is gone and nothing is queued, or on `stop`.
  std::optional<FileBatchItem> recv(std::stop_token stop = {});
  void close();

private:
  std::shared_ptr<FileBatchState> state_;
};

std::pair<FileBatchSender, FileBatchReceiver> file_batch_channel(std::size_t capacity = kFileBatchChannelItems);

// Reads `paths` in order with `read_file_rows`, sending rows in batches of kFileBatchRows.
// The options' limit counts the rows of all files together. At the first failing
// file the rows so far and then the error ("{path}: {error}" when `several`) are
// sent and reading stops; it also stops quietly when the receiving end goes away
// or `stop` is requested. Returns the warnings, "{path}: {warning}" when `several`.
// Blocking: call it on a worker thread.
ReadWarnings read_source_files(const FileReadOptions& options, const std::vector<std::string>& paths,
                               const FileBatchSender& sender, bool several, std::stop_token stop = {});

// Reads one file on a worker thread into the caller's sink, starting from
// `remaining` rows still wanted. The remaining count after reading, with the file's
// warnings appended to `warnings`; or the error text (the warnings are then dropped).
std::expected<std::uint64_t, std::string> read_file_with_sink(const std::string& path, const FileReadOptions& options,
                                                              std::uint64_t remaining, const RowSink& sink,
                                                              ReadWarnings& warnings);

}  // namespace kx
