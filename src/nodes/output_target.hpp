// FileTarget: one open output file of the file sink, with its counters. Text and
// bytes go through a 64 KiB write buffer; a spreadsheet target writes its rows to
// a temporary file as they come, and the workbook is put together at close. The
// data never goes to the final name while it is written: it goes to a temporary
// file beside the file (beside the file a final symbolic link names;
// temp_beside.hpp), put in place only when the writer keeps the closed file: renamed over it ("overwrite"), given its name
// without replacing anything ("new", "error"), or added to its end in one step
// under a lock ("append"). A target dropped before that removes its temporary file,
// so a failed, stopped or killed run leaves every file as it was (a killed one may
// leave its temporary file, which the next run in that folder removes). A device
// or a pipe is written in place. A target is owned and used by one task; no
// locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/file/file_sink_settings.hpp"
#include "engine/rows/csv_quote.hpp"
#include "platform/exit_removals.hpp"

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

// A temporary file, removed when dropped unless placed, and also should the
// process end abruptly. A file target's write descriptor locks it while it is
// written; a workbook's file is locked by `lock_fd` until it is saved.
struct TempFileGuard {
  std::string path;
  int lock_fd = -1;
  ExitRemoval on_exit;
  TempFileGuard() = default;
  TempFileGuard(TempFileGuard&& other) noexcept
      : path(std::move(other.path)), lock_fd(other.lock_fd), on_exit(std::move(other.on_exit)) {
    other.path.clear();
    other.lock_fd = -1;
  }
  TempFileGuard& operator=(TempFileGuard&&) = delete;
  ~TempFileGuard();
  // The file now has its final name (or its data went there): nothing to remove.
  void placed();
  void unlock();
};

struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const;
};

// A workbook for `path` whose worksheets go to temporary files in `tmpdir` (the
// system's temporary folder when empty) row by row as they are written, so that
// its memory stays flat whatever the rows. Rows must be written in order (a cell
// of an earlier row is dropped), and texts are written into the sheet, not into
// a shared-strings table. Null when the writer cannot start.
lxw_workbook* new_streaming_workbook(const std::string& path, const std::string& tmpdir);

// Saves a workbook to its file and frees it (workbook_close). One save at a time
// in the process: the workbook writer reads the clock through gmtime, whose result
// is shared by every thread. errno holds the system's cause of a failed save.
int save_workbook(lxw_workbook* workbook);

enum class TargetKind : std::uint8_t { File, Workbook };

struct FileTarget {
  std::string path;       // the final path as named (under "new", the numbered name chosen at open)
  std::string requested;  // the path asked for
  std::string real_path;  // where the data lands: `path` with a final symbolic link followed
  WriteMode mode = WriteMode::Overwrite;
  TargetKind kind = TargetKind::File;
  bool in_place = false;  // a device or a pipe, written directly
  TempFileGuard temp;     // the data's file until it is put in place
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
  // Leading bytes (byte-order mark, an "auto" header) written only because the
  // appended file was empty at open; left out when it holds data by the time the
  // rows are added.
  std::uint64_t conditional_prefix = 0;
};

struct WrittenFile {
  std::string path;
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t elapsed_ms = 0;
};

// A closed target whose data is not in place yet: dropped, it removes it.
struct ClosedFile {
  WrittenFile written;
  std::string requested;
  std::string real_path;
  WriteMode mode = WriteMode::Overwrite;
  bool in_place = false;
  std::uint64_t conditional_prefix = 0;
  TempFileGuard temp;
};

// The folders whose dead temporary files a run has removed already: each is
// looked at once per run.
using SweptFolders = std::set<std::string>;

// True for the spreadsheet format written as rows.
bool is_workbook_target(const FileSinkSettings& settings);

// "file '{}' already exists (write mode 'error')"
std::string already_exists_text(const std::string& path);

// Also removes the temporary files that dead runs left in the target's folder.
std::expected<FileTarget, std::string> open_file_target(const FileSinkSettings& settings,
                                                        const std::string& requested_path,
                                                        SweptFolders* swept = nullptr);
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
// Puts every file in place, or none: each is checked first (a folder where a file
// goes, a name "error" finds taken), then the files are placed one after another;
// one that still fails takes back the ones placed before it ("new", "error") or
// cuts the appended files back ("append", whose targets are all locked, in path
// order, until the last is added). A file replaced by "overwrite" stays replaced.
// The result is in the order given; paths under "new" may be renumbered.
std::expected<std::vector<WrittenFile>, std::string> keep_closed_files(std::vector<ClosedFile> files);
std::expected<WrittenFile, std::string> keep_closed_file(ClosedFile file);

// One addition about to be made: `length` bytes of `source` from `offset` go to the
// end of `target`, now `size_before` bytes long.
struct AppendStart {
  std::string target;
  std::uint64_t size_before = 0;
  std::string source;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
using BeforeAppend = std::function<std::expected<void, std::string>(const AppendStart&)>;
// Keeps an appended file as keep_closed_files does, telling `before` of the addition
// under the target's lock before any byte goes in (its error leaves the target as it
// was), and flushing the target to disk before the lock goes.
std::expected<WrittenFile, std::string> append_closed_file_durably(ClosedFile file, const BeforeAppend& before);
// Closes and keeps.
std::expected<WrittenFile, std::string> close_file_target(FileTarget target, const FileSinkSettings& settings);

}  // namespace kx
