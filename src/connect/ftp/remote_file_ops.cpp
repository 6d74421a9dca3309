/*
 * Routes each call by protocol: "sftp" is handed to the SSH side before any FTP session exists,
 * "ftp" and "ftps" share one path, and other names are refused. An FTP call opens its own session,
 * works through it and sends QUIT once the work has succeeded, so calls share no state here. An
 * upload takes the longest path: optional folders, then one of append, atomic or plain store, then
 * permissions.
 */
#include "connect/ftp/remote_file_ops.hpp"

#include <fmt/format.h>

#include "connect/ftp/ftp_session.hpp"
#include "connect/ssh/sftp_files.hpp"
#include "platform/temp_beside.hpp"

namespace kx {

namespace {

// The match is exact and false for "sftp", which is why callers test for "sftp" before asking
// this.
bool is_ftp_protocol(const FtpConnectionParams& params) { return params.protocol == "ftp" || params.protocol == "ftps"; }

// MKD for every folder prefix of `folder` ("a/b" makes a, then a/b; "/a/b" makes
// /a, then /a/b); outcomes ignored.
void make_remote_folders(FtpSession& session, std::string_view folder) {
  std::string running;
  // A leading slash keeps the prefixes absolute; without it they stay relative to the session's
  // current folder.
  if (!folder.empty() && folder.front() == '/') running = "/";
  std::size_t start = 0;
  // With `<=` the last piece is still visited; `start` then becomes size + 1 and ends the loop.
  // Empty pieces send nothing, so "a//b/" gives MKD a and MKD a/b, and an empty folder gives no
  // command.
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string_view piece = folder.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (!running.empty() && running.back() != '/') running += '/';
    running += piece;
    (void)session.make_dir(running);
  }
}

// Renames `from` onto `to`; when that is refused, renames `to` aside, `from`
// into place and deletes the aside copy. On failure `to` holds what it held
// before and `from` is kept; the error is the reply of the failing rename.
std::expected<void, std::string> replace_by_rename(FtpSession& session, const std::string& from,
                                                   const std::string& to) {
  // Some servers overwrite on rename and others refuse an existing target, so the direct rename is
  // tried first and the detour is taken only on refusal.
  auto moved = session.rename(from, to);
  if (moved) return {};
  const std::string aside = remote_aside_name(to);
  // If `to` cannot be moved aside, for example because it does not exist, the first refusal is the
  // one that explains the failure, so that is returned.
  if (!session.rename(to, aside)) return moved;
  // Between the two renames nothing stands at `to`. If the second is refused, the aside copy is
  // renamed back before the error is returned.
  if (auto placed = session.rename(from, to); !placed) {
    (void)session.rename(aside, to);
    return placed;
  }
  (void)session.remove(aside);
  // The new content is in place by now, so the outcome of deleting the aside copy does not affect
  // the result.
  return {};
}

// CHMOD takes its mode in octal digits: 420 becomes "644".
std::string octal_mode(std::uint32_t mode) { return fmt::format("{:o}", mode); }

}  // namespace

std::expected<std::string, std::string> read_remote_file(const FtpConnectionParams& params, const std::string& path) {
  if (params.protocol == "sftp") return sftp_read(params, path);
  if (!is_ftp_protocol(params)) return std::unexpected(ftp_protocol_not_supported(params.protocol));
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  auto bytes = session->retrieve(path);
  if (!bytes) {
    // The stage tells a refused request from a transfer that broke off and from one whose closing
    // reply was bad; only the first message carries the path.
    switch (bytes.error().stage) {
      case FtpTransferStage::Start:
        return std::unexpected(fmt::format("FTP retr '{}': {}", path, bytes.error().text));
      case FtpTransferStage::Data:
        return std::unexpected(fmt::format("FTP read: {}", bytes.error().text));
      case FtpTransferStage::Finish:
        return std::unexpected(fmt::format("FTP finalize: {}", bytes.error().text));
    }
  }
  session->quit();
  return std::move(*bytes);
}

std::expected<void, std::string> delete_remote_file(const FtpConnectionParams& params, const std::string& path) {
  if (params.protocol == "sftp") return sftp_delete(params, path);
  if (!is_ftp_protocol(params)) return std::unexpected(ftp_protocol_not_supported(params.protocol));
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  if (auto done = session->remove(path); !done) {
    return std::unexpected(fmt::format("FTP delete '{}': {}", path, done.error()));
  }
  session->quit();
  return {};
}

std::expected<void, std::string> ftp_rename(const FtpConnectionParams& params, const std::string& from,
                                            const std::string& to) {
  const std::size_t slash = to.rfind('/');
  if (params.protocol == "sftp") {
    std::optional<std::string> folder;
    // For "a/b/c.txt" the folder is "a/b". "c.txt" and "/c.txt" have no folder to create and pass
    // none.
    if (slash != std::string::npos && slash != 0) folder = to.substr(0, slash);
    return sftp_rename(params, from, to, folder);
  }
  if (!is_ftp_protocol(params)) return std::unexpected(ftp_protocol_not_supported(params.protocol));
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  // Folder failures are ignored because MKD is also refused for folders that exist; a folder that
  // is really missing shows up as the rename's error.
  if (slash != std::string::npos && slash != 0) make_remote_folders(*session, std::string_view(to).substr(0, slash));
  if (auto moved = session->rename(from, to); !moved) {
    return std::unexpected(fmt::format("FTP rename '{}' \u2192 '{}': {}", from, to, moved.error()));
  }
  session->quit();
  return {};
}

std::expected<UploadOutcome, std::string> ftp_upload(const FtpConnectionParams& params, const std::string& path,
                                                     std::string_view data, const FtpUploadOptions& options) {
  if (params.protocol == "sftp") {
    // Append wins over atomic here as it does in the FTP branches below.
    return sftp_upload(params, path, data, options.permissions, options.create_dirs, options.append,
                       options.atomic && !options.append, options.stop);
  }
  if (!is_ftp_protocol(params)) return std::unexpected(ftp_protocol_not_supported(params.protocol));
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  if (options.create_dirs) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) make_remote_folders(*session, std::string_view(path).substr(0, slash));
  }
  if (options.append) {
    if (auto done = session->store(path, data, true); !done) {
      return std::unexpected(fmt::format("FTP append '{}': {}", path, done.error()));
    }
  } else if (options.atomic) {
    // Writing under a temporary name keeps a half-sent upload from ever standing at `path`.
    const std::string temporary = temp_name_beside(path);
    if (auto done = session->store(temporary, data, false, options.stop); !done) {
      (void)session->remove(temporary);
      // The stop is tested first, so a transfer that ended after a stop request is reported as
      // stopped and not as a failed put.
      if (options.stop.stop_requested()) return std::unexpected(stopped_before_placing(path));
      return std::unexpected(fmt::format("FTP put '{}': {}", temporary, done.error()));
    }
    // A stop can arrive just as the store completes. This is the last check before `path` is
    // touched; later requests are not looked at.
    if (options.stop.stop_requested()) {
      (void)session->remove(temporary);
      return std::unexpected(stopped_before_placing(path));
    }
    if (auto moved = replace_by_rename(*session, temporary, path); !moved) {
      (void)session->remove(temporary);
      return std::unexpected(fmt::format("FTP rename '{}' \u2192 '{}': {}", temporary, path, moved.error()));
    }
  } else if (auto done = session->store(path, data, false); !done) {
    return std::unexpected(fmt::format("FTP put '{}': {}", path, done.error()));
  }
  UploadOutcome outcome;
  // This is the size of the data handed in, not a figure reported by the server.
  outcome.bytes_written = data.size();
  // The file is already stored at this point, so a refused mode becomes a warning and the upload
  // still succeeds.
  if (options.permissions) {
    const std::string mode = octal_mode(*options.permissions);
    if (auto done = session->site(fmt::format("CHMOD {} {}", mode, path)); !done) {
      outcome.warnings.push_back(fmt::format("permissions {} not applied (SITE CHMOD): {}", mode, done.error()));
    }
  }
  session->quit();
  return outcome;
}

}  // namespace kx
