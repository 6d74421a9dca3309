#include "connect/ssh/sftp_list.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "connect/ssh/sftp_connect.hpp"
#include "engine/text/glob_match_ci.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr std::uint32_t kDeepestListedFolder = 32;

struct SftpDirClose {
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_closedir(handle); }
};

std::optional<std::string> utc_seconds_text(std::uint64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (static_cast<std::uint64_t>(t) != seconds || ::gmtime_r(&t, &parts) == nullptr) return std::nullopt;
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts) == 0) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::expected<std::vector<RemoteFile>, std::string> sftp_list(const FtpConnectionParams& params,
                                                              const std::string& folder,
                                                              const std::optional<std::string>& pattern,
                                                              bool recursive) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  std::vector<RemoteFile> listed;
  std::vector<std::pair<std::string, std::uint32_t>> pending{{folder, 0}};
  std::string name(4096, '\0');
  while (!pending.empty()) {
    auto [dir, depth] = std::move(pending.back());
    pending.pop_back();
    std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpDirClose> handle(libssh2_sftp_open_ex(
        (*link)->sftp(), dir.data(), static_cast<unsigned int>(dir.size()), 0, 0, LIBSSH2_SFTP_OPENDIR));
    if (!handle) {
      if (depth == 0) return std::unexpected(fmt::format("SFTP readdir '{}': {}", dir, (*link)->error()));
      continue;
    }
    std::string base = dir;
    while (!base.empty() && base.back() == '/') base.pop_back();
    for (;;) {
      LIBSSH2_SFTP_ATTRIBUTES attrs{};
      const int n = libssh2_sftp_readdir(handle.get(), name.data(), name.size(), &attrs);
      if (n < 0) {
        if (depth == 0) return std::unexpected(fmt::format("SFTP readdir '{}': {}", dir, (*link)->error()));
        break;
      }
      if (n == 0) break;
      RemoteFile entry;
      entry.name = utf8_lossy(std::string_view(name.data(), static_cast<std::size_t>(n)));
      if (entry.name == "." || entry.name == "..") continue;
      entry.path = fmt::format("{}/{}", base, entry.name);
      entry.is_dir = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0 &&
                     (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFDIR;
      entry.size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 ? attrs.filesize : 0;
      if ((attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) entry.modified_at = utc_seconds_text(attrs.mtime);
      if (entry.is_dir && recursive && depth < kDeepestListedFolder) pending.emplace_back(entry.path, depth + 1);
      if (pattern && !glob_match(*pattern, entry.name)) continue;
      listed.push_back(std::move(entry));
    }
  }
  return listed;
}

SftpProbeResult sftp_probe(const FtpConnectionParams& params, std::chrono::steady_clock::time_point start) {
  SftpProbeResult result;
  auto session = sftp_connect(params);
  if (session) {
    result.ok = true;
    result.message = fmt::format("SFTP connected to {}:{} as {}", params.host, params.port, params.user);
  } else {
    result.message = session.error();
  }
  result.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return result;
}

}  // namespace kx
