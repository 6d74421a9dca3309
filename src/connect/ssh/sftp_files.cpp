#include "connect/ssh/sftp_files.hpp"

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <memory>

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <unistd.h>

#include "connect/ssh/sftp_connect.hpp"
#include "platform/temp_beside.hpp"

namespace kx {
namespace {

constexpr long kFileMode = 0644;
constexpr std::size_t kSftpReadChunk = 1 << 20;
// Bytes handed to one write call: the library sends them as pipelined packets;
// much larger pieces queue too many packets at once and slow the transfer.
constexpr std::size_t kSftpWriteChunk = 1 << 20;
constexpr std::size_t kSftpStoppableChunk = 128 * 1024;

struct SftpHandleClose {
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const { libssh2_sftp_close_handle(handle); }
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleClose>;

SftpHandle open_file(const SftpLink& link, const std::string& path, unsigned long flags) {
  return SftpHandle(libssh2_sftp_open_ex(link.sftp(), path.data(), static_cast<unsigned int>(path.size()), flags,
                                         kFileMode, LIBSSH2_SFTP_OPENFILE));
}

// A stop request ends the write between two pieces, with "the transfer was stopped".
std::expected<void, std::string> write_all(const SftpLink& link, LIBSSH2_SFTP_HANDLE* handle, std::string_view data,
                                           std::stop_token stop = {}) {
  // A stoppable write goes in smaller pieces, so that a stop ends a slow transfer soon.
  const std::size_t piece = stop.stop_possible() ? kSftpStoppableChunk : kSftpWriteChunk;
  while (!data.empty()) {
    if (stop.stop_requested()) return std::unexpected(std::string("the transfer was stopped"));
    const ssize_t n = libssh2_sftp_write(handle, data.data(), std::min(piece, data.size()));
    if (n < 0) return std::unexpected(link.error());
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int rename_with(const SftpLink& link, const std::string& from, const std::string& to, long flags) {
  return libssh2_sftp_rename_ex(link.sftp(), from.data(), static_cast<unsigned int>(from.size()), to.data(),
                                static_cast<unsigned int>(to.size()), flags);
}

bool remote_exists(const SftpLink& link, const std::string& path) {
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  return libssh2_sftp_stat(link.sftp(), path.c_str(), &attrs) == 0;
}


// Renames `from` onto `to` with `flags`; when that is refused and `to` exists,
// renames `to` aside, `from` into place and removes the aside copy. Another writer
// replacing `to` at the same time can move it between two of these steps: the
// steps then start again, and the file placed last stays. The error is the
// library's text of the failing rename; on failure `to` is as before.
std::expected<void, std::string> replace_by_rename(const SftpLink& link, const std::string& from,
                                                   const std::string& to, long flags) {
  constexpr int kAttempts = 8;
  std::string error;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (rename_with(link, from, to, flags) == 0) return {};
    error = link.error();
    if (!remote_exists(link, from)) break;
    if (!remote_exists(link, to)) continue;  // `to` was moved aside meanwhile
    const std::string aside = remote_aside_name(to);
    if (rename_with(link, to, aside, 0) != 0) {
      error = link.error();
      continue;  // `to` was moved meanwhile
    }
    if (rename_with(link, from, to, 0) == 0) {
      libssh2_sftp_unlink(link.sftp(), aside.c_str());
      return {};
    }
    error = link.error();
    // A file placed meanwhile is newer than the one aside, which then goes.
    if (rename_with(link, aside, to, 0) != 0) libssh2_sftp_unlink(link.sftp(), aside.c_str());
  }
  return std::unexpected(std::move(error));
}

constexpr long kDefaultRenameFlags =
    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;

void make_parent(const SftpLink& link, const std::string& path, bool create_dirs) {
  if (!create_dirs) return;
  if (const std::string folder = remote_parent_folder(path); !folder.empty()) (void)sftp_mkdir_all(link, folder);
}

}  // namespace

std::string stopped_before_placing(const std::string& path) {
  return fmt::format("stopped before '{}' was put in place", path);
}

std::string remote_aside_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.{}-{}.old", path, ::getpid(), counter.fetch_add(1));
}

std::expected<std::uint64_t, std::string> sftp_write_file(const FtpConnectionParams& params, const std::string& path,
                                                          std::string_view data, bool create_dirs, bool atomic) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  make_parent(**link, path, create_dirs);
  const std::string target = atomic ? temp_name_beside(path) : path;
  {
    SftpHandle file = open_file(**link, target, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
    if (!file) return std::unexpected(fmt::format("SFTP create '{}': {}", target, (*link)->error()));
    if (auto written = write_all(**link, file.get(), data); !written) {
      file.reset();
      if (atomic) libssh2_sftp_unlink((*link)->sftp(), target.c_str());
      return std::unexpected(fmt::format("SFTP write: {}", written.error()));
    }
  }
  if (atomic) {
    if (auto moved = replace_by_rename(**link, target, path, LIBSSH2_SFTP_RENAME_OVERWRITE); !moved) {
      libssh2_sftp_unlink((*link)->sftp(), target.c_str());
      return std::unexpected(fmt::format("SFTP rename: {}", moved.error()));
    }
  }
  return data.size();
}

std::expected<void, std::string> sftp_rename(const FtpConnectionParams& params, const std::string& from,
                                             const std::string& to, const std::optional<std::string>& folder) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  if (folder) (void)sftp_mkdir_all(**link, *folder);
  if (auto moved = replace_by_rename(**link, from, to, LIBSSH2_SFTP_RENAME_OVERWRITE); !moved)
    return std::unexpected(fmt::format("SFTP rename '{}' \u2192 '{}': {}", from, to, moved.error()));
  return {};
}

std::expected<void, std::string> sftp_delete(const FtpConnectionParams& params, const std::string& path) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  if (libssh2_sftp_unlink((*link)->sftp(), path.c_str()) != 0)
    return std::unexpected(fmt::format("SFTP delete '{}': {}", path, (*link)->error()));
  return {};
}

std::expected<UploadOutcome, std::string> sftp_upload(const FtpConnectionParams& params, const std::string& path,
                                                      std::string_view data, std::optional<std::uint32_t> mode,
                                                      bool create_dirs, bool append, bool temp_name,
                                                      std::stop_token stop) {
  auto opened = sftp_open(params);
  if (!opened) return std::unexpected(opened.error());
  const SftpLink& link = **opened;
  make_parent(link, path, create_dirs);
  if (append) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    std::uint64_t offset = 0;
    if (libssh2_sftp_stat(link.sftp(), path.c_str(), &attrs) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0)
      offset = attrs.filesize;
    SftpHandle file = open_file(link, path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_APPEND | LIBSSH2_FXF_CREAT);
    if (!file) return std::unexpected(fmt::format("SFTP open '{}' for append: {}", path, link.error()));
    libssh2_sftp_seek64(file.get(), offset);
    if (auto written = write_all(link, file.get(), data); !written)
      return std::unexpected(fmt::format("SFTP write: {}", written.error()));
  } else {
    const std::string target = temp_name ? temp_name_beside(path) : path;
    {
      SftpHandle file = open_file(link, target, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC);
      if (!file) return std::unexpected(fmt::format("SFTP create '{}': {}", target, link.error()));
      if (auto written = write_all(link, file.get(), data, temp_name ? stop : std::stop_token()); !written) {
        file.reset();
        if (temp_name) libssh2_sftp_unlink(link.sftp(), target.c_str());
        if (temp_name && stop.stop_requested()) return std::unexpected(stopped_before_placing(path));
        return std::unexpected(fmt::format("SFTP write: {}", written.error()));
      }
    }
    if (temp_name) {
      if (stop.stop_requested()) {
        libssh2_sftp_unlink(link.sftp(), target.c_str());
        return std::unexpected(stopped_before_placing(path));
      }
      if (auto moved = replace_by_rename(link, target, path, kDefaultRenameFlags); !moved) {
        libssh2_sftp_unlink(link.sftp(), target.c_str());
        return std::unexpected(fmt::format("SFTP rename '{}' \u2192 '{}': {}", target, path, moved.error()));
      }
    }
  }
  UploadOutcome outcome;
  outcome.bytes_written = data.size();
  if (mode) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
    attrs.permissions = *mode;
    if (libssh2_sftp_setstat(link.sftp(), path.c_str(), &attrs) != 0)
      outcome.warnings.push_back(fmt::format("permissions {:o} not applied: {}", *mode, link.error()));
  }
  return outcome;
}

namespace {

// Only the server's word that nothing is there; any other failure says nothing.
bool sftp_not_found(int rc, LIBSSH2_SFTP* sftp) {
  if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL) return false;
  const unsigned long code = libssh2_sftp_last_error(sftp);
  return code == LIBSSH2_FX_NO_SUCH_FILE || code == LIBSSH2_FX_NO_SUCH_PATH;
}

}  // namespace

std::expected<std::map<std::string, RemoteFileState>, std::string> sftp_stat_paths(
    const FtpConnectionParams& params, const std::vector<std::string>& candidates, bool stop_at_first_missing) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  std::map<std::string, RemoteFileState> states;
  for (const std::string& path : candidates) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    RemoteFileState state;
    const int rc = libssh2_sftp_stat((*link)->sftp(), path.c_str(), &attrs);
    if (rc == 0) {
      state.exists = true;
      state.size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0 ? attrs.filesize : 0;
    } else if (!sftp_not_found(rc, (*link)->sftp())) {
      return std::unexpected(fmt::format("SFTP stat '{}': {}", path, (*link)->error()));
    }
    states[path] = state;
    if (!state.exists && stop_at_first_missing) break;
  }
  return states;
}

std::expected<std::string, std::string> sftp_read(const FtpConnectionParams& params, const std::string& path) {
  auto link = sftp_open(params);
  if (!link) return std::unexpected(link.error());
  SftpHandle file = open_file(**link, path, LIBSSH2_FXF_READ);
  if (!file) return std::unexpected(fmt::format("SFTP open '{}': {}", path, (*link)->error()));
  std::string bytes;
  std::string chunk(kSftpReadChunk, '\0');
  for (;;) {
    const ssize_t n = libssh2_sftp_read(file.get(), chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) return std::unexpected(fmt::format("SFTP read: {}", (*link)->error()));
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace kx
