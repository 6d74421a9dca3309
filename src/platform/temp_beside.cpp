/*
 * Creates temporary files next to a target file and removes those left behind by processes that
 * have ended. The name carries the writer's pid and start time, so another process can tell from
 * the name and /proc whether the writer still runs. The creator also holds a flock on the open
 * file, and removal must get that lock first, which covers a writer that /proc does not show. Both
 * sides check after locking that the path still names the file they locked.
 */
#include "platform/temp_beside.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <charconv>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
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
  // A lock belongs to the open file, not to its name, so device and inode are compared to notice a
  // file that was unlinked or replaced. lstat does not follow a symbolic link now standing at the
  // path.
  struct stat open_file {}, named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 && same_inode(open_file, named);
}

// The start time of process `pid` (clock ticks since boot); none when it does not
// run, or, with `unknown`, set when /proc could not tell.
std::optional<std::uint64_t> process_start(std::uint64_t pid, bool& unknown) {
  unknown = false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    // Only ENOENT shows that there is no such process; other failures, such as running out of
    // descriptors, leave the question open.
    unknown = errno != ENOENT;
    return std::nullopt;
  }
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) {
    unknown = true;
    return std::nullopt;
  }
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The start time is field 22 of the line. The pid and the name lie before the last ')', so it is
  // the 20th field after it.
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  std::uint64_t start = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), start).ec != std::errc()) {
    unknown = true;
    return std::nullopt;
  }
  return start;
}

std::uint64_t own_start() {
  static const std::uint64_t start = [] {
    bool unknown = false;
    return process_start(static_cast<std::uint64_t>(::getpid()), unknown).value_or(0);
  }();
  return start;
}

struct TempWriter {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;
};

bool all_of(std::string_view text, bool (*wanted)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!wanted(c)) return false;
  return true;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// The writer of a temporary name: ".<name>.kx-<pid>-<start>-<hex>.tmp".
std::optional<TempWriter> temp_writer(std::string_view entry) {
  // In ".a.csv.kx-12-345-0a1b2c3d.tmp" the last marker is at 6, and the tail "12-345-0a1b2c3d"
  // splits into pid 12, start 345 and eight hex digits. Searching from the end lets the target's
  // own name contain the marker. A marker before position 2 would leave no name after the leading
  // dot.
  if (entry.size() < 2 || entry.front() != '.' || !entry.ends_with(kTempSuffix)) return std::nullopt;
  entry.remove_suffix(kTempSuffix.size());
  const std::size_t marker = entry.rfind(kTempMarker);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const std::string_view tail = entry.substr(marker + kTempMarker.size());
  const std::size_t first = tail.find('-');
  const std::size_t second = first == std::string_view::npos ? first : tail.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view pid = tail.substr(0, first);
  const std::string_view start = tail.substr(first + 1, second - first - 1);
  const std::string_view random = tail.substr(second + 1);
  if (!all_of(pid, is_decimal) || !all_of(start, is_decimal) || random.size() != kTempHexDigits ||
      !all_of(random, is_lower_hex))
    return std::nullopt;
  TempWriter writer;
  // Digits alone are not enough: a number that overflows 64 bits also makes this no temporary
  // name.
  if (std::from_chars(pid.data(), pid.data() + pid.size(), writer.pid).ec != std::errc() ||
      std::from_chars(start.data(), start.data() + start.size(), writer.start).ec != std::errc())
    return std::nullopt;
  return writer;
}

}  // namespace

std::string temp_name_beside(std::string_view path) {
  // One generator per thread, so calls need no lock.
  thread_local std::mt19937 random{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  // The folder keeps its slash: "out/a.csv" gives "out/" and "a.csv", and the new name starts
  // "out/.a.csv". Without a slash the folder is empty and the name is relative.
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return fmt::format("{}.{}{}{}-{}-{:08x}{}", folder, name, kTempMarker, ::getpid(), own_start(),
                     static_cast<std::uint32_t>(random()), kTempSuffix);
}

bool is_temp_name(std::string_view entry) { return temp_writer(entry).has_value(); }

bool temp_writer_alive(std::string_view entry) {
  const auto writer = temp_writer(entry);
  if (!writer) return true;
  bool unknown = false;
  const auto start = process_start(writer->pid, unknown);
  // The start time must match as well, because pids are reused: if pid 12 now runs with start 900,
  // the writer named 12-345 is gone. When /proc could not tell, the writer counts as alive, so its
  // file is kept.
  return unknown || (start && *start == writer->start);
}

namespace {

// True when `entry` is a temporary name beside a file named `name`, whatever its writer.
bool is_temp_of(std::string_view entry, std::string_view name) {
  if (!entry.starts_with('.') || !entry.substr(1).starts_with(name)) return false;
  // The marker must follow the name directly, so a temporary of "a.csv.bak" is not taken for one
  // of "a.csv".
  return entry.substr(1 + name.size()).starts_with(kTempMarker) && temp_writer(entry).has_value();
}

}  // namespace

bool is_dead_temp_of(std::string_view entry, std::string_view name) {
  // Judges by the name and /proc alone; the file's lock is not looked at here.
  return is_temp_of(entry, name) && !temp_writer_alive(entry);
}

// On success the descriptor comes back open with its exclusive lock held. After 16 failed attempts
// the error and name of the last one are returned.
std::expected<LockedTemp, TempCreateError> create_locked_temp_beside(const std::string& path, mode_t mode) {
  TempCreateError failed{EEXIST, {}};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temp_name_beside(path);
    // O_EXCL refuses a name that already exists; that case tries a new random name, while another
    // open error ends the call at once.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      failed = TempCreateError{errno, std::move(temp)};
      if (failed.error == EEXIST) continue;
      return std::unexpected(std::move(failed));
    }
    // A run whose process this one cannot see (another PID namespace) may have
    // looked at the file before the lock was taken and removed it: start over.
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked == 0 && still_named(fd, temp)) return LockedTemp{fd, std::move(temp)};
    // ENOENT stands for a lock that was obtained on a file whose name was already gone. errno is
    // read before the close, which could change it.
    failed = TempCreateError{locked == 0 ? ENOENT : errno, std::move(temp)};
    ::close(fd);
  }
  return std::unexpected(std::move(failed));
}

namespace {

// Removes the entries of `folder` that `wanted` accepts, are temporary names whose process is
// gone and that nobody holds.
template <class Wanted>
std::size_t remove_dead_temps_where(const std::string& folder, Wanted wanted) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(std::filesystem::path(folder.empty() ? std::string(".") : folder), ec);
  std::size_t removed = 0;
  // An error on opening the folder or stepping through it ends the loop, and the count so far is
  // returned.
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    // A name that is no temporary file's counts as alive.
    if (!wanted(name) || temp_writer_alive(name)) continue;
    const std::string path = entries->path().string();
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging on a FIFO
    // that bears such a name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // The order matters: lock, check the name, then unlink. LOCK_NB skips a file somebody holds
    // instead of waiting for it, and without the name check the unlink could hit a different file
    // that has since taken the path.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path) && ::unlink(path.c_str()) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace

std::size_t remove_dead_temps(const std::string& folder) {
  // Accepting each entry is enough here, as the helper itself passes over names that are not
  // temporary ones.
  return remove_dead_temps_where(folder, [](const std::string&) { return true; });
}

std::size_t remove_dead_temps_of(const std::string& folder, std::string_view name) {
  return remove_dead_temps_where(folder, [name](const std::string& entry) { return is_temp_of(entry, name); });
}

}  // namespace kx
