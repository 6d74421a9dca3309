/*
 * Writes output files so that the final name is touched only once the whole content is written.
 * Opening a target settles its name by write mode and starts a locked temporary file beside it;
 * bytes then go through a 64 KiB buffer, or rows into a streaming workbook. Closing yields a
 * ClosedFile that still owns the temporary, and keeping it renames it, finds it a free name or
 * appends it under locks. On failure the guard that travels along deletes the temporary. An
 * existing target that is no regular file, such as a device, is written directly.
 */
#include "nodes/output_target.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "nodes/file/file_encoding.hpp"
#include "nodes/file/path_part_number.hpp"
#include "platform/atomic_file.hpp"
#include "platform/temp_beside.hpp"

namespace kx {

// Shared by the three places that can find the file there: opening, the check before keeping, and
// the final rename.
std::string already_exists_text(const std::string& path) {
  return fmt::format("file '{}' already exists (write mode 'error')", path);
}

namespace {

// The buffer is reserved at this size once per file: 65536 bytes. A block at least this large
// bypasses the buffer.
constexpr std::size_t kWriteBufferSize = 64 * 1024;
// Text appended in place is written out this far below the buffer's size, so a
// usual line never makes the buffer grow.
constexpr std::size_t kSettleAt = kWriteBufferSize - 4096;

std::string errno_text(int err) { return std::system_category().message(err); }

// Names the path the user knows, not the temporary file the bytes were really going to.
std::string write_error_text(const FileTarget& target, int err) {
  return fmt::format("write error on '{}': {}", target.path, errno_text(err));
}

// Follows symbolic links, so a link that leads nowhere counts as absent. `info` is written only on
// success; callers must not use it after a false.
bool metadata_readable(const std::string& path, struct stat* info = nullptr) {
  struct stat st {};
  const bool ok = ::stat(path.c_str(), &st) == 0;
  if (ok && info) *info = st;
  return ok;
}

// One write may take only part of the data: of 65536 bytes it might accept 40000, and the loop
// goes on with the remaining 25536. A call interrupted by a signal is repeated; any other failure
// returns its errno value, with part of the data possibly written.
std::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The folder part of a path: empty for a bare name, "/" for a file at the root.
std::string folder_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Creates the locked temporary file beside `real_path`; an existing file's
// permissions go over to it.
std::expected<LockedTemp, std::string> create_temp_for(const std::string& real_path, const struct stat* existing) {
  auto temp = create_locked_temp_beside(real_path, 0666);
  if (!temp) {
    const std::string folder = folder_of(real_path);
    return std::unexpected(fmt::format("cannot create the temporary file '{}' in the folder '{}': {}",
                                       temp.error().path, folder.empty() ? "." : folder,
                                       errno_text(temp.error().error)));
  }
  // Without this, replacing a file would silently change its permissions, since the rename brings
  // in a new file. The mask 07777 keeps the permission bits with set-id and sticky, and drops the
  // file type. A failure is ignored: the data matters more than the mode.
  if (existing) (void)::fchmod(temp->fd, existing->st_mode & 07777);
  return std::move(*temp);
}

std::expected<void, std::string> create_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent and goes to the current folder, so there is nothing to create.
  if (parent.empty() || metadata_readable(parent.string())) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("cannot create folder '{}': {}", parent.string(), ec.message()));
  return {};
}

// The highest number "new" gives a name ("out_9999.csv").
constexpr std::uint64_t kLastPartNumber = 9999;

std::string no_free_name_text(const std::string& requested) { return fmt::format("no free name for '{}'", requested); }

std::string cannot_open_text(const FileTarget& target, int err) {
  if (target.mode == WriteMode::Append) return fmt::format("cannot open '{}' in append: {}", target.path, errno_text(err));
  return fmt::format("cannot create '{}': {}", target.path, errno_text(err));
}

// Refuses a target the data cannot go to: a folder, or a file that the user who
// runs may not write (a replace would otherwise take over a file it could not open).
std::expected<void, std::string> check_target(const FileTarget& target, const struct stat* existing) {
  if (!existing) return {};
  if (S_ISDIR(existing->st_mode)) return std::unexpected(cannot_open_text(target, EISDIR));
  // AT_EACCESS tests with the effective user and group, the ones a real open would be judged by;
  // plain access rules use the real ids.
  if (::faccessat(AT_FDCWD, target.real_path.c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(cannot_open_text(target, errno));
  return {};
}

// For targets that already exist and are not regular files. There is no O_CREAT, so one that has
// vanished since the check is an error and not a new plain file. O_NOCTTY keeps a terminal that is
// opened as a target from becoming the process's controlling terminal.
std::expected<int, std::string> open_in_place(const FileTarget& target) {
  const int flags = target.mode == WriteMode::Append ? O_APPEND : O_TRUNC;
  const int fd = ::open(target.real_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0) return std::unexpected(cannot_open_text(target, errno));
  return fd;
}

// Fills the workbook, worksheet and temp members of `target`. They are set step by step, so on an
// error the caller's target still owns whatever was made and cleans it up when it is destroyed.
std::expected<void, std::string> open_workbook_target(FileTarget& target, const FileSinkSettings& settings,
                                                      const struct stat* existing) {
  // The sheet name is checked before any file exists; the probe is never saved.
  lxw_workbook* probe = workbook_new("unsaved.xlsx");
  if (!probe) return std::unexpected(std::string("xlsx: cannot create a workbook"));
  const lxw_error name_error = workbook_validate_sheet_name(probe, settings.sheet_name.c_str());
  lxw_workbook_free(probe);
  if (name_error != LXW_NO_ERROR)
    return std::unexpected(
        fmt::format("invalid sheet name '{}': {}", settings.sheet_name, lxw_strerror(name_error)));

  std::string write_path = target.real_path;
  if (target.in_place) {
    // The workbook writer opens the target by name at save time. Opening it here first reports an
    // unusable target before any rows are produced.
    auto fd = open_in_place(target);
    if (!fd) return std::unexpected(fd.error());
    ::close(*fd);
  } else {
    // Only an overwrite hands its permissions on. Under append the existing file stays and keeps
    // its own.
    auto temp = create_temp_for(target.real_path, target.mode == WriteMode::Overwrite ? existing : nullptr);
    if (!temp) return std::unexpected(temp.error());
    // The workbook writer writes the file by its name at close; this descriptor keeps the lock.
    target.temp.lock_fd = temp->fd;
    target.temp.on_exit = ExitRemoval(temp->path);
    target.temp.path = temp->path;
    write_path = temp->path;
  }

  // The sheet's rows wait in a temporary file beside the target until the save.
  const std::string folder = folder_of(write_path);
  // The folder is empty for a target written in place, because no files can be put beside a
  // device; the writer then uses the system's temporary folder. A bare name gives ".".
  const std::string rows_folder = target.in_place ? std::string() : folder.empty() ? "." : folder;
  target.workbook.reset(new_streaming_workbook(write_path, rows_folder));
  if (!target.workbook) return std::unexpected(std::string("xlsx: cannot create a workbook"));
  // Cleared so that a value left by an earlier call is not reported as the cause; if the library
  // sets none, the message falls back to EIO.
  errno = 0;
  target.worksheet = workbook_add_worksheet(target.workbook.get(), settings.sheet_name.c_str());
  // The name was checked above: what is left is the file the sheet's rows go to.
  if (!target.worksheet)
    return std::unexpected(fmt::format("xlsx: cannot create the temporary file of the sheet's rows in '{}': {}",
                                       rows_folder.empty() ? "the temporary folder" : rows_folder,
                                       errno_text(errno != 0 ? errno : EIO)));
  return {};
}

// The workbook writer's failure, with the system's cause when one is known.
std::string workbook_save_error(const std::string& path, lxw_error error, int cause) {
  if (cause == 0) return fmt::format("cannot save '{}': {}", path, lxw_strerror(error));
  return fmt::format("cannot save '{}': {} ({})", path, errno_text(cause), lxw_strerror(error));
}

// Renames without replacing anything; 0 or an errno value. A file system without
// the no-replace rename gets a hard link and the removal of the old name instead.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These three codes mean that the kernel or the file system cannot do the flagged rename.
  // Anything else, EEXIST included, is a real answer and is returned.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Gives the temporary file its final name without replacing a file: under "new"
// the next free numbered name when the chosen one was taken meanwhile.
std::expected<void, std::string> place_new(ClosedFile& file) {
  std::string name = file.real_path;
  for (std::uint64_t n = 1;; ++n) {
    const int err = rename_without_replacing(file.temp.path, name);
    if (err == 0) break;
    if (err != EEXIST) return std::unexpected(fmt::format("cannot create '{}': {}", name, errno_text(err)));
    if (file.mode == WriteMode::Error) return std::unexpected(already_exists_text(file.written.path));
    if (n > kLastPartNumber) return std::unexpected(no_free_name_text(file.requested));
    name = path_with_part_number(file.requested, n);
  }
  // The displayed path changes only when another name was used; otherwise it keeps the form the
  // user gave, even where real_path is the resolved target of a link.
  if (name != file.real_path) file.written.path = name;
  // The undo in keep_closed_files deletes by real_path, so it must hold the name the file really
  // got.
  file.real_path = name;
  file.temp.placed();
  return {};
}

// One appended target while the rows are added: locked, with its size before.
struct AppendEnd {
  ClosedFile* file = nullptr;
  int fd = -1;
  off_t before = 0;
  bool created = false;
};

// Copies the temporary file's bytes to the end of the locked target. The caller undoes a partial
// copy by cutting the target back to `before`.
std::expected<void, std::string> copy_rows_into(AppendEnd& end) {
  ClosedFile& file = *end.file;
  const int from = ::open(file.temp.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return std::unexpected(fmt::format("cannot read '{}': {}", file.temp.path, errno_text(errno)));
  // Whether the prefix is needed is decided under the lock and not at opening. Two runs may both
  // have found the file missing and both written a byte order mark; the one that locks second sees
  // bytes there and leaves its own mark out.
  const off_t skip = end.before > 0 ? static_cast<off_t>(file.conditional_prefix) : 0;
  std::string buffer(kWriteBufferSize, '\0');
  off_t at = skip;
  std::expected<void, std::string> copied;
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = std::unexpected(fmt::format("cannot read '{}': {}", file.temp.path, errno_text(errno)));
      break;
    }
    if (n == 0) break;
    if (auto w = write_all(end.fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w) {
      copied = std::unexpected(fmt::format("write error on '{}': {}", file.written.path, errno_text(w.error())));
      break;
    }
    at += n;
  }
  ::close(from);
  // The count was taken while writing the temporary file; the skipped prefix did not reach the
  // target, so it is taken off.
  if (copied) file.written.bytes -= static_cast<std::uint64_t>(skip);
  return copied;
}

// Adds every appended file's rows to its target, all under the targets' locks;
// a failure cuts every target back to its size before. With `before`, it is told of
// each addition once the target is locked, and the targets are flushed to disk
// before their locks go.
std::expected<void, std::string> append_all(std::vector<ClosedFile>& files, const BeforeAppend& before = {}) {
  // Files written in place already have their rows at the target and take no part.
  std::vector<AppendEnd> ends;
  for (ClosedFile& f : files)
    if (!f.in_place) ends.push_back(AppendEnd{&f});
  // One order for every run, so two runs appending to the same files never wait for each other in a circle.
  std::sort(ends.begin(), ends.end(),
            [](const AppendEnd& a, const AppendEnd& b) { return a.file->real_path < b.file->real_path; });
  // Undoing and unlocking are one step per target: the cut happens before the close, which gives
  // up the lock, so no other run that takes the lock can append in between and lose its rows.
  auto release = [&ends](bool undo) {
    for (AppendEnd& end : ends) {
      if (end.fd < 0) continue;
      if (undo) {
        // `created` is noted before the open, so another run may have made the file and filled it
        // while this one waited for the lock. Then `before` is above 0 and the file is only cut
        // back, not removed.
        if (end.created && end.before == 0) ::unlink(end.file->real_path.c_str());
        else (void)::ftruncate(end.fd, end.before);
      }
      ::close(end.fd);
      end.fd = -1;
    }
  };
  for (AppendEnd& end : ends) {
    end.created = !metadata_readable(end.file->real_path);
    end.fd = ::open(end.file->real_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (end.fd < 0) {
      // The error is saved first because the calls in `release` may overwrite errno.
      const int err = errno;
      release(true);
      return std::unexpected(fmt::format("cannot open '{}' in append: {}", end.file->written.path, errno_text(err)));
    }
    int locked;
    do locked = ::flock(end.fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    // Measured only once the lock is held: another run may have added rows during the wait, and an
    // older size would make an undo cut those off.
    struct stat st {};
    end.before = ::fstat(end.fd, &st) == 0 ? st.st_size : 0;
  }
  // Starts only when every target is open and locked, so one that cannot be opened stops the
  // append before any row is added.
  for (AppendEnd& end : ends) {
    if (before) {
      const std::uint64_t skip = end.before > 0 ? end.file->conditional_prefix : 0;
      struct stat st {};
      if (::stat(end.file->temp.path.c_str(), &st) != 0) {
        const int err = errno;
        release(true);
        return std::unexpected(fmt::format("cannot read '{}': {}", end.file->temp.path, errno_text(err)));
      }
      const auto size = static_cast<std::uint64_t>(st.st_size);
      // With a 120-byte temporary file, a 2-byte prefix and a target of 500 bytes, this announces
      // 118 bytes to be read from offset 2 and added at 500. With an empty target it is all 120
      // bytes from offset 0.
      const AppendStart start{end.file->real_path, static_cast<std::uint64_t>(end.before), end.file->temp.path, skip,
                              size > skip ? size - skip : 0};
      // Called before the first byte is added, so the receiver can note the old size and the
      // source while the target is still unchanged. Its error undoes the targets already done as
      // well.
      if (auto told = before(start); !told) {
        release(true);
        return told;
      }
    }
    if (auto copied = copy_rows_into(end); !copied) {
      release(true);
      return copied;
    }
    if (before && ::fsync(end.fd) != 0) {
      const int err = errno;
      release(true);
      return std::unexpected(fmt::format("write error on '{}': {}", end.file->written.path, errno_text(err)));
    }
  }
  release(false);
  return {};
}

}  // namespace

// Takes over the descriptor: close, the destructor or a move into another file ends this object's
// hold on it.
BufferedFile::BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferSize); }

// The source gets -1 as its descriptor, which makes its destructor do nothing; otherwise both
// objects would write the buffer and close the same descriptor.
BufferedFile::BufferedFile(BufferedFile&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
  other.buffer_.clear();
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    drop();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
    other.buffer_.clear();
  }
  return *this;
}

BufferedFile::~BufferedFile() { drop(); }

// The way out for a file that was not closed properly, such as on an error path. Write errors are
// lost here, so a caller that needs to know must call close.
void BufferedFile::drop() noexcept {
  if (fd_ < 0) return;
  (void)write_all(fd_, buffer_);
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// With 60000 bytes waiting, another 10000 would exceed 65536: the 60000 are written out first and
// the 10000 then wait. Flushing first also keeps the order when a large block goes straight to the
// descriptor.
std::expected<void, int> BufferedFile::write(std::string_view data) {
  if (buffer_.size() + data.size() <= kWriteBufferSize) {
    buffer_.append(data);
    return {};
  }
  if (auto flushed = flush(); !flushed) return flushed;
  if (data.size() >= kWriteBufferSize) return write_all(fd_, data);
  buffer_.append(data);
  return {};
}

// Meant for text that was appended directly to the pending buffer, where `write` had no chance to
// flush. It writes out from 61440 bytes on, and below that does nothing.
std::expected<void, int> BufferedFile::settle() {
  if (buffer_.size() < kSettleAt) return {};
  return flush();
}

std::expected<void, int> BufferedFile::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fd_, buffer_);
  // Emptied after a failed write too, so the destructor does not send bytes again that may already
  // be partly in the file.
  buffer_.clear();
  return written;
}

std::expected<void, int> BufferedFile::close() {
  auto flushed = flush();
  const int fd = fd_;
  // Set before the close, so the destructor cannot close the number again after it may have been
  // given to another file. The descriptor is closed even if the flush failed, and the flush error
  // takes precedence.
  fd_ = -1;
  const int closed = ::close(fd);
  if (!flushed) return flushed;
  if (closed != 0) return std::unexpected(errno);
  return {};
}

// Deletes the file while `lock_fd`, if set, still holds its lock, and unlocks after that. An empty
// path means the file was placed or never made.
TempFileGuard::~TempFileGuard() {
  if (!path.empty()) ::unlink(path.c_str());
  placed();
}

// Gives up the file without deleting it; to be called once the rename has succeeded, when the
// temporary name no longer belongs to this run.
void TempFileGuard::placed() {
  path.clear();
  on_exit.release();
  unlock();
}

void TempFileGuard::unlock() {
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
}

void WorkbookFree::operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }

// In constant-memory mode the library writes rows to a temporary file as they come instead of
// keeping the sheet in memory, so rows must be added in ascending order. An empty `tmpdir` selects
// the library's default folder.
lxw_workbook* new_streaming_workbook(const std::string& path, const std::string& tmpdir) {
  std::string folder = tmpdir;  // the writer keeps its own copy
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = folder.empty() ? nullptr : folder.data();
  options.use_zip64 = LXW_FALSE;
  return workbook_new_opt(path.c_str(), &options);
}

// Saves one workbook at a time across the process. workbook_close also frees the workbook, on
// failure too, so the caller must have given up its own pointer first.
int save_workbook(lxw_workbook* workbook) {
  static std::mutex saving;
  std::lock_guard lock(saving);
  return workbook_close(workbook);
}

bool is_workbook_target(const FileSinkSettings& settings) { return settings.format == "excel" && !settings.raw; }

// The steps depend on each other: the name is settled, its folder created, links resolved, the
// result checked, and only then is a file opened. A format's opening text goes in last, after the
// byte order mark.
std::expected<FileTarget, std::string> open_file_target(const FileSinkSettings& settings,
                                                        const std::string& requested_path, SweptFolders* swept) {
  FileTarget target;
  target.mode = settings.write_mode;
  target.requested = requested_path;
  struct stat existing {};
  const bool exists = metadata_readable(requested_path, &existing);
  // An early refusal, before anything is created. The file can still appear while rows are
  // written, so keep_closed_files and place_new test again.
  if (settings.write_mode == WriteMode::Error && exists) return std::unexpected(already_exists_text(requested_path));
  target.path = requested_path;
  if (settings.write_mode == WriteMode::New && exists) {
    target.path.clear();
    // Picks a name without reserving it; place_new looks for another if it is taken by the time
    // the file is complete.
    for (std::uint64_t n = 1; n <= kLastPartNumber; ++n) {
      std::string candidate = path_with_part_number(requested_path, n);
      if (!metadata_readable(candidate)) {
        target.path = std::move(candidate);
        break;
      }
    }
    if (target.path.empty()) return std::unexpected(no_free_name_text(requested_path));
  }
  if (auto folder = create_parent_folder(target.path); !folder) return std::unexpected(folder.error());
  // A final symbolic link is followed: the data replaces the linked file and the link stays.
  target.real_path = write_target(target.path).string();

  target.header_needed = true;
  // An existing but empty file still needs its header: size 0 gives true, size 300 gives false. In
  // the other modes the file starts fresh and the value stays true.
  if (settings.write_mode == WriteMode::Append && exists) target.header_needed = existing.st_size == 0;

  struct stat real {};
  const bool real_exists = metadata_readable(target.real_path, &real);
  if (auto usable = check_target(target, real_exists ? &real : nullptr); !usable) return std::unexpected(usable.error());
  // Renaming over a device or a pipe would replace it with a plain file, so such a target is
  // opened and written itself.
  target.in_place = real_exists && !S_ISREG(real.st_mode);
  if (!target.in_place) {
    const std::string folder = folder_of(target.real_path);
    // A caller that opens many files passes `swept` so that each folder is cleared of dead
    // temporaries once; without it the folder is swept at every call.
    if (!swept || swept->insert(folder).second) remove_dead_temps(folder);
  }
  const struct stat* replaced = real_exists && settings.write_mode == WriteMode::Overwrite ? &real : nullptr;

  if (is_workbook_target(settings)) {
    target.kind = TargetKind::Workbook;
    if (auto opened = open_workbook_target(target, settings, replaced); !opened) return std::unexpected(opened.error());
  } else if (target.in_place) {
    auto fd = open_in_place(target);
    if (!fd) return std::unexpected(fd.error());
    target.file = BufferedFile(*fd);
  } else {
    auto temp = create_temp_for(target.real_path, replaced);
    if (!temp) return std::unexpected(temp.error());
    // The write descriptor holds the lock while the rows go in.
    target.temp.on_exit = ExitRemoval(temp->path);
    // Moved only after on_exit has been given the path, since the string is empty or unspecified
    // from here on.
    target.temp.path = std::move(temp->path);
    target.file = BufferedFile(temp->fd);
  }

  target.opened_at = std::chrono::steady_clock::now();
  target.is_utf8 = is_utf8_encoding(settings.encoding);

  if (target.kind == TargetKind::File && target.header_needed && !(settings.raw && settings.base64) &&
      (settings.encoding == "utf-16" || settings.encoding == "utf-16le")) {
    // Written as raw bytes, because write_target_text encodes without a mark. Raw Base64 content
    // is left out of this: its bytes have to arrive unchanged.
    if (auto bom = write_target_bytes(target, "\xFF\xFE"); !bom) return std::unexpected(bom.error());
  }
  // Recorded before the format's opening text, so here it covers only the byte order mark: 2 after
  // a UTF-16 mark, 0 without one. copy_rows_into leaves out this many bytes if the target has
  // content by then.
  if (settings.write_mode == WriteMode::Append && target.header_needed) target.conditional_prefix = target.bytes;
  if (!settings.raw) {
    std::expected<void, std::string> opening;
    if (settings.format == "xml") opening = write_target_text(target, "<records>" + settings.line_ending, settings.encoding);
    else if (settings.format == "json" && !settings.json_lines) opening = write_target_text(target, "[", settings.encoding);
    if (!opening) return std::unexpected(opening.error());
  }
  return target;
}

// `text` is UTF-8. For another encoding it is converted first, and `unmappable` adds up the
// characters that had to be replaced; the byte count then follows the converted length.
std::expected<void, std::string> write_target_text(FileTarget& target, std::string_view text,
                                                   std::string_view encoding) {
  if (target.is_utf8) return write_target_bytes(target, text);
  auto encoded = encode_text_without_bom(text, encoding);
  if (!encoded) return std::unexpected(encoded.error());
  target.unmappable += encoded->replaced;
  return write_target_bytes(target, encoded->bytes);
}

std::expected<void, std::string> write_target_bytes(FileTarget& target, std::string_view bytes) {
  if (target.kind == TargetKind::Workbook) return std::unexpected(std::string("internal: bytes on an Excel file"));
  if (auto written = target.file.write(bytes); !written)
    return std::unexpected(write_error_text(target, written.error()));
  // Counts bytes accepted, which may still be waiting in the buffer.
  target.bytes += bytes.size();
  return {};
}

// Lets a caller build text right in the output buffer and spare a copy. It must then call
// settle_target_text with the number of bytes added, or they go uncounted and the buffer keeps
// growing. Null means that the text needs converting or the target is a workbook, so another way
// has to be used.
std::string* target_text_buffer(FileTarget& target) {
  if (!target.is_utf8 || target.kind != TargetKind::File) return nullptr;
  return &target.file.pending();
}

std::expected<void, std::string> settle_target_text(FileTarget& target, std::size_t appended) {
  target.bytes += appended;
  if (auto settled = target.file.settle(); !settled)
    return std::unexpected(write_error_text(target, settled.error()));
  return {};
}

// Ends the content and closes the file but leaves it under its temporary name, so several files
// can be completed before any is kept. As `target` is taken by value, each error return destroys
// it and with it the temporary file.
std::expected<ClosedFile, std::string> close_file_target_unkept(FileTarget target, const FileSinkSettings& settings) {
  if (!settings.raw) {
    if (settings.format == "xml") {
      if (auto w = write_target_text(target, "</records>" + settings.line_ending, settings.encoding); !w)
        return std::unexpected(w.error());
    } else if (settings.format == "json" && !settings.json_lines) {
      for (std::string_view piece : {std::string_view(settings.line_ending), std::string_view("]"),
                                     std::string_view(settings.line_ending)}) {
        if (auto w = write_target_text(target, piece, settings.encoding); !w) return std::unexpected(w.error());
      }
    }
  }
  const std::string& written_path = target.temp.path.empty() ? target.real_path : target.temp.path;
  if (target.kind == TargetKind::Workbook) {
    errno = 0;
    // release() hands the pointer over, as the save frees the workbook; keeping it would free it
    // twice. The worksheet belongs to the workbook, which is why its pointer is cleared below.
    const auto saved = static_cast<lxw_error>(save_workbook(target.workbook.release()));
    const int cause = errno;
    target.worksheet = nullptr;
    if (saved != LXW_NO_ERROR) return std::unexpected(workbook_save_error(target.path, saved, cause));
    // The library has written the file by name under this lock, so it is let go only after the
    // save.
    target.temp.unlock();
    struct stat info {};
    // No bytes were counted for a workbook, so its size is taken from the saved file.
    target.bytes = metadata_readable(written_path, &info) ? static_cast<std::uint64_t>(info.st_size) : 0;
  } else {
    if (auto closed = target.file.close(); !closed)
      return std::unexpected(write_error_text(target, closed.error()));
  }
  const auto elapsed = std::chrono::steady_clock::now() - target.opened_at;
  return ClosedFile{
      WrittenFile{target.path, target.rows, target.bytes,
                  static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
      std::move(target.requested), std::move(target.real_path), target.mode, target.in_place,
      target.conditional_prefix, std::move(target.temp)};
}

// Takes the files by value: temporaries that were not placed are deleted when the vector goes,
// after an error as well as after an append, whose rows have been copied by then.
std::expected<std::vector<WrittenFile>, std::string> keep_closed_files(std::vector<ClosedFile> files) {
  for (const ClosedFile& f : files) {
    if (f.in_place) continue;
    struct stat st {};
    // A first pass over all files, before any is placed, so a foreseeable refusal leaves nothing
    // half done. lstat does not follow links, so even a link that leads nowhere counts as a taken
    // name.
    if (::lstat(f.real_path.c_str(), &st) != 0) continue;
    if (f.mode == WriteMode::Error) return std::unexpected(already_exists_text(f.written.path));
    if (!S_ISDIR(st.st_mode)) continue;
    if (f.mode == WriteMode::Append)
      return std::unexpected(fmt::format("cannot open '{}' in append: {}", f.written.path, errno_text(EISDIR)));
    if (f.mode == WriteMode::Overwrite)
      return std::unexpected(fmt::format("cannot replace '{}': {}", f.written.path, errno_text(EISDIR)));
  }
  // The first file's mode decides for the whole set, so all files passed together must share one.
  // An empty set returns an empty list.
  const WriteMode mode = files.empty() ? WriteMode::Overwrite : files.front().mode;
  if (mode == WriteMode::Append) {
    if (auto added = append_all(files); !added) return std::unexpected(added.error());
  } else {
    for (std::size_t i = 0; i < files.size(); ++i) {
      ClosedFile& f = files[i];
      if (f.in_place) continue;
      std::expected<void, std::string> placed;
      if (mode == WriteMode::Overwrite) {
        // The rename swaps the complete file in at one stroke: a reader sees the old content or
        // the new, not a mixture.
        if (::rename(f.temp.path.c_str(), f.real_path.c_str()) == 0) f.temp.placed();
        else placed = std::unexpected(fmt::format("cannot replace '{}': {}", f.written.path, errno_text(errno)));
      } else {
        placed = place_new(f);
      }
      if (placed) continue;
      // Files created here go again; a replaced file cannot be given back.
      if (mode != WriteMode::Overwrite)
        for (std::size_t j = 0; j < i; ++j)
          if (!files[j].in_place) ::unlink(files[j].real_path.c_str());
      return std::unexpected(placed.error());
    }
  }
  std::vector<WrittenFile> written;
  written.reserve(files.size());
  for (ClosedFile& f : files) written.push_back(std::move(f.written));
  return written;
}

// For a caller that must be able to recover an append: `before` hears of it while the target is
// locked and unchanged, and success is reported only after the flush to disk. A file written in
// place is passed over by append_all, so `before` is not called for it.
std::expected<WrittenFile, std::string> append_closed_file_durably(ClosedFile file, const BeforeAppend& before) {
  struct stat st {};
  if (!file.in_place && ::lstat(file.real_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("cannot open '{}' in append: {}", file.written.path, errno_text(EISDIR)));
  std::vector<ClosedFile> one;
  one.push_back(std::move(file));
  if (auto added = append_all(one, before); !added) return std::unexpected(added.error());
  return std::move(one.front().written);
}

std::expected<WrittenFile, std::string> keep_closed_file(ClosedFile file) {
  std::vector<ClosedFile> one;
  one.push_back(std::move(file));
  auto kept = keep_closed_files(std::move(one));
  if (!kept) return std::unexpected(std::move(kept.error()));
  // A successful result has one entry per file passed in, so the first one exists.
  return std::move(kept->front());
}

std::expected<WrittenFile, std::string> close_file_target(FileTarget target, const FileSinkSettings& settings) {
  auto closed = close_file_target_unkept(std::move(target), settings);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return keep_closed_file(std::move(*closed));
}

}  // namespace kx
