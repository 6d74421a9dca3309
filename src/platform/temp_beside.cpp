#include "platform/temp_beside.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::string_view kTempMarker = ".kx-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempHexDigits = 8;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when `path` still names the file open as `fd`.
bool still_named(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && same_inode(open_file, named);
}

}  // namespace

std::string temp_name_beside(std::string_view path) {
  thread_local std::mt19937 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return fmt::format("{}.{}{}{:08x}{}", folder, name, kTempMarker, static_cast<std::uint32_t>(random()), kTempSuffix);
}

bool is_temp_name(std::string_view entry) {
  const std::size_t tail = kTempMarker.size() + kTempHexDigits + kTempSuffix.size();
  if (entry.size() < 2 + tail || entry.front() != '.' || !entry.ends_with(kTempSuffix)) return false;
  const std::string_view marked = entry.substr(entry.size() - tail);
  if (!marked.starts_with(kTempMarker)) return false;
  for (char c : marked.substr(kTempMarker.size(), kTempHexDigits))
    if (!is_lower_hex(c)) return false;
  return true;
}

std::expected<LockedTemp, int> create_locked_temp_beside(const std::string& path, mode_t mode) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temp_name_beside(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      return std::unexpected(err);
    }
    // A later run that looked at the file before the lock was taken may have
    // removed it meanwhile: then it starts over under another name.
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked == 0 && still_named(fd, temp)) return LockedTemp{fd, std::move(temp)};
    err = locked == 0 ? ENOENT : errno;
    ::close(fd);
  }
  return std::unexpected(err);
}

std::size_t remove_dead_temps(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(std::filesystem::path(folder.empty() ? std::string(".") : folder), ec);
  std::size_t removed = 0;
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (!is_temp_name(name)) continue;
    const std::string path = entries->path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path) && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace kx
