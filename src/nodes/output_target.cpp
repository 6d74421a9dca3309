#include "nodes/output_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "nodes/file/file_encoding.hpp"
#include "nodes/file/path_part_number.hpp"

namespace kx {
namespace {

constexpr std::size_t kWriteBufferSize = 64 * 1024;
// Text appended in place is written out this far below the buffer's size, so a
// usual line never makes the buffer grow.
constexpr std::size_t kSettleAt = kWriteBufferSize - 4096;

std::string errno_text(int err) { return std::system_category().message(err); }

std::string write_error_text(const FileTarget& target, int err) {
  return fmt::format("write error on '{}': {}", target.path, errno_text(err));
}

bool metadata_readable(const std::string& path, struct stat* info = nullptr) {
  struct stat st {};
  const bool ok = ::stat(path.c_str(), &st) == 0;
  if (ok && info) *info = st;
  return ok;
}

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

// Creates a new file named ".<name>.kx-<random>.tmp" in the folder of `path`, with
// the permissions of the existing file at `path` (else the default ones).
std::expected<std::pair<int, std::string>, int> create_temp_beside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device random;
  int err = EEXIST;
  for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    const std::string temp = fmt::format("{}.{}.kx-{:08x}.tmp", folder, name, random());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat existing {};
      if (metadata_readable(path, &existing)) (void)::fchmod(fd, existing.st_mode & 07777);
      return std::pair{fd, temp};
    }
    err = errno;
  }
  return std::unexpected(err);
}

std::expected<void, std::string> create_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty() || metadata_readable(parent.string())) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("cannot create folder '{}': {}", parent.string(), ec.message()));
  return {};
}

// Sets what undoes the writes to `path` in place; `existing` is the file's state
// before (null: there was no file).
void arm_undo(InPlaceUndo& undo, const std::string& path, const struct stat* existing) {
  undo.path = path;
  undo.former_size.reset();
  if (existing) undo.former_size = static_cast<std::uint64_t>(existing->st_size);
}

std::expected<void, std::string> open_workbook_target(FileTarget& target, const FileSinkSettings& settings,
                                                      bool use_temp) {
  // The sheet name is checked before any file exists; the probe is never saved.
  lxw_workbook* probe = workbook_new("unsaved.xlsx");
  if (!probe) return std::unexpected(std::string("xlsx: cannot create a workbook"));
  const lxw_error name_error = workbook_validate_sheet_name(probe, settings.sheet_name.c_str());
  lxw_workbook_free(probe);
  if (name_error != LXW_NO_ERROR)
    return std::unexpected(
        fmt::format("invalid sheet name '{}': {}", settings.sheet_name, lxw_strerror(name_error)));

  std::string write_path = target.path;
  int fd = -1;
  if (use_temp) {
    auto temp = create_temp_beside(target.path);
    if (!temp) return std::unexpected(fmt::format("cannot create '{}': {}", target.path, errno_text(temp.error())));
    fd = temp->first;
    write_path = temp->second;
    target.temp.path = temp->second;
  } else {
    const int flags = settings.write_mode == WriteMode::Overwrite ? O_TRUNC : O_EXCL;
    fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd < 0) return std::unexpected(fmt::format("cannot create '{}': {}", target.path, errno_text(errno)));
    if (flags == O_EXCL) arm_undo(target.undo, target.path, nullptr);
  }
  ::close(fd);

  target.workbook.reset(workbook_new(write_path.c_str()));
  if (!target.workbook) return std::unexpected(std::string("xlsx: cannot create a workbook"));
  target.worksheet = workbook_add_worksheet(target.workbook.get(), settings.sheet_name.c_str());
  if (!target.worksheet)
    return std::unexpected(fmt::format("invalid sheet name '{}': {}", settings.sheet_name, "refused"));
  return {};
}

}  // namespace

BufferedFile::BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferSize); }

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

void BufferedFile::drop() noexcept {
  if (fd_ < 0) return;
  (void)write_all(fd_, buffer_);
  ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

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

std::expected<void, int> BufferedFile::settle() {
  if (buffer_.size() < kSettleAt) return {};
  return flush();
}

std::expected<void, int> BufferedFile::flush() {
  if (buffer_.empty()) return {};
  auto written = write_all(fd_, buffer_);
  buffer_.clear();
  return written;
}

std::expected<void, int> BufferedFile::close() {
  auto flushed = flush();
  const int fd = fd_;
  fd_ = -1;
  const int closed = ::close(fd);
  if (!flushed) return flushed;
  if (closed != 0) return std::unexpected(errno);
  return {};
}

TempFileGuard::~TempFileGuard() {
  if (!path.empty()) ::unlink(path.c_str());
}

InPlaceUndo::~InPlaceUndo() {
  if (path.empty()) return;
  if (former_size) (void)::truncate(path.c_str(), static_cast<off_t>(*former_size));
  else ::unlink(path.c_str());
}

void WorkbookFree::operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }

bool is_workbook_target(const FileSinkSettings& settings) { return settings.format == "excel" && !settings.raw; }

std::expected<FileTarget, std::string> open_file_target(const FileSinkSettings& settings,
                                                        const std::string& requested_path) {
  FileTarget target;
  struct stat existing {};
  const bool exists = metadata_readable(requested_path, &existing);
  if (settings.write_mode == WriteMode::Error && exists)
    return std::unexpected(fmt::format("file '{}' already exists (write mode 'error')", requested_path));
  target.path = requested_path;
  if (settings.write_mode == WriteMode::New && exists) {
    target.path.clear();
    for (std::uint64_t n = 1; n <= 9999; ++n) {
      std::string candidate = path_with_part_number(requested_path, n);
      if (!metadata_readable(candidate)) {
        target.path = std::move(candidate);
        break;
      }
    }
    if (target.path.empty()) return std::unexpected(fmt::format("no free name for '{}'", requested_path));
  }
  if (auto folder = create_parent_folder(target.path); !folder) return std::unexpected(folder.error());

  target.header_needed = true;
  if (settings.write_mode == WriteMode::Append && exists) target.header_needed = existing.st_size == 0;

  const bool use_temp = settings.write_mode == WriteMode::Overwrite;
  if (is_workbook_target(settings)) {
    target.kind = TargetKind::Workbook;
    if (auto opened = open_workbook_target(target, settings, use_temp); !opened) return std::unexpected(opened.error());
  } else if (settings.write_mode == WriteMode::Append) {
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("cannot open '{}' in append: {}", target.path, errno_text(errno)));
    arm_undo(target.undo, target.path, exists ? &existing : nullptr);
    target.file = BufferedFile(fd);
  } else if (use_temp) {
    auto temp = create_temp_beside(target.path);
    if (!temp) return std::unexpected(fmt::format("cannot create '{}': {}", target.path, errno_text(temp.error())));
    target.temp.path = temp->second;
    target.file = BufferedFile(temp->first);
  } else {
    // "new" and "error" never replace a file, not even one that appeared meanwhile.
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("cannot create '{}': {}", target.path, errno_text(errno)));
    arm_undo(target.undo, target.path, nullptr);
    target.file = BufferedFile(fd);
  }

  target.opened_at = std::chrono::steady_clock::now();
  target.is_utf8 = is_utf8_encoding(settings.encoding);

  if (target.kind == TargetKind::File && target.header_needed && !(settings.raw && settings.base64) &&
      (settings.encoding == "utf-16" || settings.encoding == "utf-16le")) {
    if (auto bom = write_target_bytes(target, "\xFF\xFE"); !bom) return std::unexpected(bom.error());
  }
  if (!settings.raw) {
    std::expected<void, std::string> opening;
    if (settings.format == "xml") opening = write_target_text(target, "<records>" + settings.line_ending, settings.encoding);
    else if (settings.format == "json" && !settings.json_lines) opening = write_target_text(target, "[", settings.encoding);
    if (!opening) return std::unexpected(opening.error());
  }
  return target;
}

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
  target.bytes += bytes.size();
  return {};
}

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
  const std::string& written_path = target.temp.path.empty() ? target.path : target.temp.path;
  if (target.kind == TargetKind::Workbook) {
    const lxw_error saved = workbook_close(target.workbook.release());
    target.worksheet = nullptr;
    if (saved != LXW_NO_ERROR)
      return std::unexpected(fmt::format("cannot save '{}': {}", target.path, lxw_strerror(saved)));
    struct stat info {};
    target.bytes = metadata_readable(written_path, &info) ? static_cast<std::uint64_t>(info.st_size) : 0;
  } else {
    if (auto closed = target.file.close(); !closed)
      return std::unexpected(write_error_text(target, closed.error()));
  }
  const auto elapsed = std::chrono::steady_clock::now() - target.opened_at;
  return ClosedFile{
      WrittenFile{target.path, target.rows, target.bytes,
                  static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
      std::move(target.temp), std::move(target.undo)};
}

std::expected<WrittenFile, std::string> keep_closed_file(ClosedFile file) {
  if (!file.temp.path.empty()) {
    if (::rename(file.temp.path.c_str(), file.written.path.c_str()) != 0)
      return std::unexpected(fmt::format("cannot replace '{}': {}", file.written.path, errno_text(errno)));
    file.temp.path.clear();
  }
  file.undo.path.clear();
  return std::move(file.written);
}

std::expected<WrittenFile, std::string> close_file_target(FileTarget target, const FileSinkSettings& settings) {
  auto closed = close_file_target_unkept(std::move(target), settings);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return keep_closed_file(std::move(*closed));
}

}  // namespace kx
