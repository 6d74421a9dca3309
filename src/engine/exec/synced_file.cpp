/*
 * Writes text through raw descriptors and reports success only after the data was flushed. Both
 * entry points share one helper that writes, flushes and closes, and then flush the parent folder
 * if a name was created or changed there. Failures come back as text with the path and the errno
 * message.
 */
#include "engine/exec/synced_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kx {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Writes `text`, flushes it to disk and closes `fd`: 0, or the errno of the failure.
int write_synced(int fd, std::string_view text) {
  std::size_t done = 0;
  int error = 0;
  // A write may take only part of the text, so the loop resumes at `done`: if 6 of 10 bytes were
  // taken, the next call writes 4 from offset 6.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  ::close(fd);
  return error;
}

// Flushes the folder of `path` to disk, so that a name made or changed in it stays.
void sync_folder_of(const std::filesystem::path& path) {
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::expected<void, std::string> append_synced(const std::filesystem::path& path, std::string_view text) {
  // Opened without O_CREAT first, so that ENOENT tells whether the file is new and its folder
  // needs a flush.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const bool created = fd < 0 && errno == ENOENT;
  if (created) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int error = fd < 0 ? errno : write_synced(fd, text);
  if (error != 0) return std::unexpected(fmt::format("cannot write '{}': {}", path.string(), errno_text(error)));
  if (created) sync_folder_of(path);
  return {};
}

std::expected<void, std::string> replace_synced(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temp = path;
  temp += ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot open '{}': {}", temp.string(), errno_text(errno)));
  int error = write_synced(fd, text);
  // Renamed only after the flush, so `path` never names unflushed text; on failure the old file
  // stays as it was.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot write '{}': {}", path.string(), errno_text(error)));
  }
  sync_folder_of(path);
  return {};
}

}  // namespace kx
