#include "commands/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "engine/exec/memory_sampler.hpp"
#include "engine/exec/run_event.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/base64.hpp"
#include "platform/atomic_file.hpp"
#include "platform/temp_beside.hpp"

namespace kx {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int err) {
  return std::system_category().message(err);
}

std::string write_error(const std::string& path, const std::string& cause) {
  return fmt::format("Write error {}: {}", path, cause);
}

mode_t process_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

std::optional<std::string> create_parents(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fmt::format("Directory creation error: {}", ec.message());
  return std::nullopt;
}

// Earlier builds named a save's temporary file ".<name>.kx-" and mkostemp's six
// letters and digits, without its writer and without a lock: one of those not written
// for this long is a killed save's, not one under way.
constexpr auto kUnnamedTempQuiet = std::chrono::minutes(10);

void remove_unnamed_temps_of(const fs::path& folder, const std::string& name) {
  const std::string prefix = "." + name + ".kx-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + 6 || !entry.starts_with(prefix) ||
        !std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    std::error_code e;
    if (!fs::is_regular_file(it->symlink_status(e)) || e) continue;
    const auto written = fs::last_write_time(it->path(), e);
    if (e || fs::file_time_type::clock::now() - written < kUnnamedTempQuiet) continue;
    fs::remove(it->path(), e);
  }
}

// Writes `bytes` to a temporary file beside the target and renames it over the
// target; on failure the temporary file is removed and the target is untouched.
// The temporary files of earlier writes of this target whose process is gone (a
// killed save) are removed first.
std::optional<std::string> replace_file(const std::string& path, std::span<const char> bytes) {
  const fs::path target = write_target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  remove_dead_temps_of(folder.string(), target.filename().string());
  remove_unnamed_temps_of(folder, target.filename().string());
  auto created = create_locked_temp_beside((folder / target.filename()).string(), 0600);
  if (!created) return errno_text(created.error().error);
  const int fd = created->fd;
  const std::string temp = created->path;
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  int err = 0;
  if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only the owner's group or root may keep another owner; the mode is kept anyway.
    }
  } else if (::fchmod(fd, 0666 & ~process_umask()) != 0) {
    err = errno;
  }
  std::size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      err = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return errno_text(err);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_whole(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected(errno_text(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text(errno != 0 ? errno : ENOENT));
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(errno_text(errno != 0 ? errno : EIO));
  return out;
}

}  // namespace

CommandReply write_file(const std::string& path, const std::string& content) {
  if (auto failed = create_parents(path)) return command_error(*failed);
  if (auto failed = replace_file(path, content)) return command_error(write_error(path, *failed));
  return Json(nullptr);
}

CommandReply write_file_bytes(const std::string& path, const std::string& content_base64) {
  if (auto failed = create_parents(path)) return command_error(*failed);
  auto bytes = base64_decode_described(content_base64);
  if (!bytes) return command_error(fmt::format("Base64 decode error: {}", bytes.error()));
  const std::span<const char> raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto failed = replace_file(path, raw)) return command_error(write_error(path, *failed));
  return Json(nullptr);
}

CommandReply read_file(const std::string& path) {
  auto text = read_whole(path);
  if (!text) return command_error(fmt::format("Read error {}: {}", path, text.error()));
  if (!utf8_is_valid(*text))
    return command_error(fmt::format("Read error {}: stream did not contain valid UTF-8", path));
  return Json(std::move(*text));
}

CommandReply read_file_bytes(const std::string& path) {
  auto bytes = read_whole(path);
  if (!bytes) return command_error(fmt::format("Read error {}: {}", path, bytes.error()));
  return Json(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())));
}

CommandReply list_directory(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return command_error(fmt::format("Directory read error {}: {}", path, ec.message()));
  struct Entry {
    std::string name;
    bool is_dir;
    std::uint64_t size;
    std::int64_t modified_ms;  // the last write, in milliseconds since 1970; 0 when unknown
  };
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return command_error(ec.message());
    const fs::directory_entry& e = *it;
    const fs::file_status st = e.symlink_status(ec);
    if (ec) return command_error(ec.message());
    const bool is_dir = fs::is_directory(st);
    std::uint64_t size = 0;
    if (fs::is_regular_file(st)) {
      size = e.file_size(ec);
      if (ec) return command_error(ec.message());
    }
    std::int64_t modified_ms = 0;
    const auto written = e.last_write_time(ec);
    if (!ec) {
      modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(written).time_since_epoch())
                        .count();
    }
    ec.clear();
    entries.push_back({utf8_lossy(e.path().filename().string()), is_dir, size, modified_ms});
  }
  if (ec) return command_error(ec.message());
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  const std::string folder = utf8_lossy(!path.empty() && path.back() != '/' ? path + "/" : path);
  Json out = Json::array();
  for (Entry& e : entries)
    out.push_back(Json{{"name", e.name}, {"path", folder + e.name}, {"is_dir", e.is_dir}, {"size", e.size},
                       {"modified", e.modified_ms}});
  return out;
}

CommandReply get_app_data_dir(const AppHandle& app) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home == '/') return Json((fs::path(data_home) / app.identifier).string());
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return command_error("the application data folder cannot be resolved: HOME is not set");
  return Json((fs::path(home) / ".local" / "share" / app.identifier).string());
}

CommandReply get_memory_info() {
  std::string text;
  app_memory_info_to_json(memory_report(), text);
  auto parsed = parse_json(text);
  if (!parsed) return command_error(parsed.error());
  return std::move(*parsed);
}

}  // namespace kx
