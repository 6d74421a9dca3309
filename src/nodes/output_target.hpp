// FileTarget: one open output file of the file sink, with its counters. Text and
// bytes go through a 64 KiB write buffer; a spreadsheet target holds an
// in-memory workbook that is saved at close. Under write mode "overwrite" the data
// goes to a temporary file beside the final one, which replaces the final name only
// when the writer keeps the closed file; the other modes write in place and undo
// their writes unless the file is kept (an appended file is cut back to its former
// size, a file the target created is removed). So a failed run leaves every file
// as it was. A target is owned and used by one task; no locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nodes/file/file_sink_settings.hpp"
#include "engine/rows/csv_quote.hpp"

struct lxw_workbook;
struct lxw_worksheet;

namespace kx {

// An open file descriptor behind the write buffer. Dropping it writes what the
// buffer holds (ignoring errors) and closes the descriptor.
class BufferedFile {
public:
  BufferedFile() = default;
  explicit BufferedFile(int fd);
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  ~BufferedFile();

  bool is_open() const { return fd_ >= 0; }
  // Errors are errno values.
  std::expected<void, int> write(std::string_view data);
  // The bytes not yet written, for a writer that appends in place; settle() after.
  std::string& pending() { return buffer_; }
  // Writes the pending bytes once they fill the buffer.
  std::expected<void, int> settle();
  std::expected<void, int> flush();
  // Flushes and closes; the file is closed whatever the outcome.
  std::expected<void, int> close();

private:
  void drop() noexcept;
  int fd_ = -1;
  std::string buffer_;
};

// A temporary file removed when dropped, unless released.
struct TempFileGuard {
  std::string path;
  TempFileGuard() = default;
  TempFileGuard(TempFileGuard&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
  TempFileGuard& operator=(TempFileGuard&&) = delete;
  ~TempFileGuard();
};

// Undoes the writes to a file written in place when dropped, unless released: the
// file is cut back to its former size, or removed when it did not exist before.
struct InPlaceUndo {
  std::string path;
  std::optional<std::uint64_t> former_size;
  InPlaceUndo() = default;
  InPlaceUndo(InPlaceUndo&& other) noexcept : path(std::move(other.path)), former_size(other.former_size) {
    other.path.clear();
  }
  InPlaceUndo& operator=(InPlaceUndo&&) = delete;
  ~InPlaceUndo();
};

struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const;
};

enum class TargetKind : std::uint8_t { File, Workbook };

struct FileTarget {
  std::string path;  // the final path
  TargetKind kind = TargetKind::File;
  TempFileGuard temp;  // set while the data goes to a temporary file beside `path`
  InPlaceUndo undo;    // set while the data goes to `path` itself
  BufferedFile file;
  std::unique_ptr<lxw_workbook, WorkbookFree> workbook;
  lxw_worksheet* worksheet = nullptr;
  std::chrono::steady_clock::time_point opened_at;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unmappable = 0;
  bool header_needed = true;
  bool header_done = false;
  bool first_json_row = true;
  bool is_utf8 = true;
  std::string line_buffer;
  std::string value_buffer;
  std::optional<CsvQuoting> csv;  // the delimited arm's characters, encoded at its first row
  std::uint32_t next_sheet_row = 0;
};

struct WrittenFile {
  std::string path;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;
};

// A closed target whose data is not in place yet: dropped, it undoes the writes.
struct ClosedFile {
  WrittenFile written;
  TempFileGuard temp;
  InPlaceUndo undo;
};

// True for the spreadsheet format written as rows.
bool is_workbook_target(const FileSinkSettings& settings);

std::expected<FileTarget, std::string> open_file_target(const FileSinkSettings& settings,
                                                        const std::string& requested_path);
std::expected<void, std::string> write_target_text(FileTarget& target, std::string_view text,
                                                   std::string_view encoding);
std::expected<void, std::string> write_target_bytes(FileTarget& target, std::string_view bytes);
// Text written in place: the write buffer of a UTF-8 file target, where the caller
// appends text and then calls settle_target_text with the count it appended (the
// bytes equal those of write_target_text). Null for other encodings and workbooks.
std::string* target_text_buffer(FileTarget& target);
std::expected<void, std::string> settle_target_text(FileTarget& target, std::size_t appended);
// Ends the file's content and closes it; the data is not in place until kept.
std::expected<ClosedFile, std::string> close_file_target_unkept(FileTarget target, const FileSinkSettings& settings);
// Moves the temporary file over the final name, or keeps what was written in place.
std::expected<WrittenFile, std::string> keep_closed_file(ClosedFile file);
// Closes and keeps.
std::expected<WrittenFile, std::string> close_file_target(FileTarget target, const FileSinkSettings& settings);

}  // namespace kx
