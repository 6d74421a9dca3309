#include "commands/ftp_commands.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "commands/time_limited_job.hpp"
#include "connect/ftp/ftp_list_files.hpp"
#include "connect/ftp/ftp_session.hpp"
#include "connect/ftp/remote_file_ops.hpp"
#include "connect/ssh/sftp_files.hpp"
#include "connect/ssh/sftp_list.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/arm_clock.hpp"

namespace kx::cmd {
namespace {

using Clock = std::chrono::steady_clock;

void expand_credentials(FtpConnectionParams& c) {
  c.user = expand_secret_refs(c.user);
  if (c.password) c.password = expand_secret_refs(*c.password);
}

CommandReply masked_error(const std::string& text) { return command_error(mask_secret_values(text)); }

std::chrono::seconds limit_seconds(std::uint64_t seconds) {
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, most)));
}

std::string timeout_text(const FtpConnectionParams& c, std::uint64_t limit) {
  return fmt::format("Timeout: no response from {}:{} within {}s", c.host, c.port, limit);
}

ConnectionTestResult probe_ftp(const FtpConnectionParams& c, std::uint64_t limit, Clock::time_point start) {
  const std::string address = fmt::format("{}:{}", c.host, c.port);
  const char* label = c.protocol == "ftps" ? "FTPS (TLS)" : "FTP";
  FtpConnectionParams attempt = c;
  attempt.connect_timeout = own_limit_beyond(limit);
  auto outcome = run_within_limit<std::expected<FtpSession, std::string>>(
      [attempt] { return ftp_connect(attempt); }, limit_seconds(limit));
  ConnectionTestResult result;
  if (outcome.failure) {
    result.message = fmt::format("Internal error: {}", *outcome.failure);
  } else if (outcome.timed_out()) {
    result.message = timeout_text(c, limit);
  } else if (!*outcome.value) {
    result.message = outcome.value->error();
  } else {
    (*outcome.value)->quit();
    result.ok = true;
    result.message = fmt::format("{} connected to {} as {}", label, address, c.user);
  }
  result.elapsed_ms = elapsed_ms_since(start);
  return result;
}

ConnectionTestResult probe_sftp(const FtpConnectionParams& c, std::uint64_t limit, Clock::time_point start) {
  FtpConnectionParams attempt = c;
  attempt.connect_timeout = own_limit_beyond(limit);
  auto outcome = run_within_limit<SftpProbeResult>([attempt, start] { return sftp_probe(attempt, start); },
                                                   limit_seconds(limit));
  if (outcome.value) return {outcome.value->ok, outcome.value->message, outcome.value->elapsed_ms};
  ConnectionTestResult result;
  result.message = outcome.failure ? fmt::format("Internal error: {}", *outcome.failure) : timeout_text(c, limit);
  result.elapsed_ms = elapsed_ms_since(start);
  return result;
}

// Where the first ill-formed sequence of `bytes` starts and how long it is.
std::optional<std::string> utf8_error_text(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Char c = utf8_next(bytes, pos);
    if (!c.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", c.length, pos);
    pos += c.length;
  }
  return std::nullopt;
}

}  // namespace

Json remote_file_json(const RemoteFile& file) {
  Json out = Json::object();
  out["name"] = utf8_lossy(file.name);
  out["path"] = utf8_lossy(file.path);
  out["is_dir"] = file.is_dir;
  out["size"] = file.size;
  out["modified_at"] = file.modified_at ? Json(*file.modified_at) : Json(nullptr);
  return out;
}

CommandReply ftp_test(FtpConnectionParams connection) {
  const Clock::time_point start = Clock::now();
  const bool ftp = connection.protocol == "ftp" || connection.protocol == "ftps";
  if (!ftp && connection.protocol != "sftp") {
    return command_error(fmt::format("Protocol '{}' not supported. Use: ftp, ftps, sftp", connection.protocol));
  }
  expand_credentials(connection);
  const std::uint64_t limit = connection.connect_timeout.value_or(kFtpTestDefaultLimit);
  ConnectionTestResult result =
      ftp ? probe_ftp(connection, limit, start) : probe_sftp(connection, limit, start);
  result.message = mask_secret_values(result.message);
  return connection_test_result_json(result);
}

CommandReply ftp_list(FtpConnectionParams connection, std::string remote_path, std::optional<std::string> pattern,
                      std::optional<bool> recursive) {
  expand_credentials(connection);
  auto files = ftp_list_files(connection, remote_path, pattern, recursive.value_or(false));
  if (!files) return masked_error(files.error());
  Json out = Json::array();
  for (const RemoteFile& file : *files) out.push_back(remote_file_json(file));
  return out;
}

CommandReply ftp_read(FtpConnectionParams connection, std::string remote_path) {
  expand_credentials(connection);
  auto bytes = read_remote_file(connection, remote_path);
  if (!bytes) return masked_error(bytes.error());
  if (auto bad = utf8_error_text(*bytes)) return command_error(fmt::format("'{}' is not UTF-8 text: {}", remote_path, *bad));
  return Json(std::move(*bytes));
}

CommandReply ftp_write(FtpConnectionParams connection, std::string remote_path, std::string content,
                       std::optional<bool> create_dirs, std::optional<bool> atomic) {
  expand_credentials(connection);
  if (connection.protocol == "sftp") {
    auto written = sftp_write_file(connection, remote_path, content, create_dirs.value_or(true), atomic.value_or(true));
    if (!written) return masked_error(written.error());
    return Json(*written);
  }
  // Over FTP the file is stored in place under its name and no folder is made; other
  // protocols are refused there.
  auto stored = ftp_upload(connection, remote_path, content, FtpUploadOptions{});
  if (!stored) return masked_error(stored.error());
  return Json(stored->bytes_written);
}

}  // namespace kx::cmd
