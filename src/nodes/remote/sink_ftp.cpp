#include "nodes/remote/sink_ftp.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <functional>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connect/ftp/ftp_list_line.hpp"
#include "connect/ftp/ftp_session.hpp"
#include "connect/ftp/remote_file_ops.hpp"
#include "connect/ssh/sftp_files.hpp"
#include "connect/ssh/sftp_list.hpp"
#include "platform/temp_beside.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/file/path_part_number.hpp"
#include "nodes/remote/sink_ftp_content.hpp"
#include "nodes/remote/sink_ftp_settings.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/preview_file_text.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kSinkFtpProgressRows = 500;
constexpr auto kSinkFtpProgressEvery = std::chrono::milliseconds(500);
constexpr std::uint64_t kHighestPartNumber = 999;

void sink_ftp_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

std::string sink_ftp_failure(const NodeContext& ctx, std::string_view message) {
  return publish_failure(ctx, fmt::format("sink_ftp {}: {}", ctx.node.node_id, message));
}

template <class T>
std::expected<T, std::string> with_retries(const NodeContext& ctx, std::string_view label, std::uint32_t count,
                                           std::uint64_t delay_sec, const std::function<std::expected<T, std::string>()>& step) {
  std::uint32_t attempt = 0;
  for (;;) {
    auto result = step();
    if (result) return result;
    const std::string& error = result.error();
    const bool final_error =
        error.find("already exists") != std::string::npos || error.find("no free file name") != std::string::npos;
    if (attempt >= count || final_error || ctx.cancel.stop_requested()) {
      if (attempt == 0) return result;
      return std::unexpected(fmt::format("{} (after {} retries)", error, attempt));
    }
    ++attempt;
    sink_ftp_panel(ctx, "warn",
                   fmt::format("{} failed: {} \u2014 retry {}/{} in {} s", label, error, attempt, count, delay_sec));
    ctx.stop_signal.wait_for(std::chrono::seconds(delay_sec), ctx.cancel);
  }
}

struct ChosenPath {
  std::string path;
  RemoteFileState state;
};

bool ftp_reply_is(std::string_view text, std::string_view code) {
  return text.starts_with(code) && (text.size() == 3 || text[3] == ' ' || text[3] == '-');
}

// The files of `folder` by name with their sizes, for a server without SIZE: MLSD,
// else LIST; a folder the server says is not there (550) holds nothing.
std::expected<std::map<std::string, std::uint64_t>, std::string> ftp_folder_files(FtpSession& session,
                                                                                 const std::string& folder) {
  bool machine = true;
  auto lines = session.list_lines("MLSD", folder);
  if (!lines && (ftp_reply_is(lines.error(), "500") || ftp_reply_is(lines.error(), "502"))) {
    machine = false;
    lines = session.list_lines("LIST", folder);
  }
  std::map<std::string, std::uint64_t> files;
  if (!lines) {
    if (ftp_reply_is(lines.error(), "550")) return files;
    return std::unexpected(fmt::format("listing '{}': {}", folder, lines.error()));
  }
  for (const std::string& line : *lines) {
    auto entry = parse_ftp_list_line(line, machine);
    if (!entry || entry->is_dir) continue;
    const std::size_t slash = entry->name.rfind('/');
    files.emplace(slash == std::string::npos ? entry->name : entry->name.substr(slash + 1), entry->size);
  }
  return files;
}

// Only a definite answer means absent: SIZE's 550, or a name missing from its
// folder's listing when the server has no SIZE. Anything else fails the probe.
std::expected<std::map<std::string, RemoteFileState>, std::string> ftp_probe_sizes(
    const FtpConnectionParams& params, const std::vector<std::string>& candidates, bool stop_at_first_missing) {
  auto session = ftp_connect(params);
  if (!session) return std::unexpected(session.error());
  std::map<std::string, RemoteFileState> states;
  std::optional<std::map<std::string, std::uint64_t>> listed;  // the candidates share one folder
  for (const std::string& path : candidates) {
    auto answer = session->probe_size(path);
    if (!answer) return std::unexpected(fmt::format("FTP SIZE '{}': {}", path, answer.error()));
    RemoteFileState state;
    if (answer->kind == FtpSizeAnswer::Kind::Size) {
      state = RemoteFileState{true, answer->bytes};
    } else if (answer->kind == FtpSizeAnswer::Kind::Unsupported) {
      const std::size_t slash = path.rfind('/');
      if (!listed) {
        auto files = ftp_folder_files(*session, slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1));
        if (!files) return std::unexpected(fmt::format("FTP {}", files.error()));
        listed = std::move(*files);
      }
      const auto found = listed->find(slash == std::string::npos ? path : path.substr(slash + 1));
      if (found != listed->end()) state = RemoteFileState{true, found->second};
    }
    states[path] = state;
    if (!state.exists && stop_at_first_missing) break;
  }
  session->quit();
  return states;
}

std::expected<ChosenPath, std::string> probe_remote_names(const SinkFtpSettings& s) {
  std::vector<std::string> candidates{s.remote_path};
  const bool numbered = s.write_mode == WriteMode::New;
  if (numbered) {
    for (std::uint64_t n = 1; n <= kHighestPartNumber; ++n) candidates.push_back(path_with_part_number(s.remote_path, n));
  }
  const std::string& protocol = s.connection.protocol;
  std::expected<std::map<std::string, RemoteFileState>, std::string> states;
  if (protocol == "ftp" || protocol == "ftps") states = ftp_probe_sizes(s.connection, candidates, numbered);
  else if (protocol == "sftp") states = sftp_stat_paths(s.connection, candidates, numbered);
  else return std::unexpected(ftp_protocol_not_supported(protocol));
  if (!states) return std::unexpected(states.error());
  auto state_of = [&](const std::string& path) {
    auto it = states->find(path);
    return it == states->end() ? RemoteFileState{} : it->second;
  };
  if (numbered) {
    for (const std::string& candidate : candidates) {
      if (!state_of(candidate).exists) return ChosenPath{candidate, {}};
    }
    return std::unexpected(fmt::format("no free file name for '{}' (tried up to _{})", s.remote_path, kHighestPartNumber));
  }
  const RemoteFileState state = state_of(s.remote_path);
  if (s.write_mode == WriteMode::Error && state.exists)
    return std::unexpected(fmt::format("the remote file '{}' already exists (write mode: Error)", s.remote_path));
  return ChosenPath{s.remote_path, state};
}

// Removes what killed runs left beside `path` under its own temporary naming: the
// files whose writing process is gone. Best effort: a listing or removal that fails
// leaves them for a later run. Returns how many went.
std::size_t remove_dead_remote_temps(const SinkFtpSettings& s, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t removed = 0;
  if (s.connection.protocol == "sftp") {
    auto files = sftp_list(s.connection, folder, std::nullopt, false);
    if (!files) return 0;
    for (const RemoteFile& file : *files)
      if (!file.is_dir && is_dead_temp_of(file.name, name) && sftp_delete(s.connection, prefix + file.name)) ++removed;
    return removed;
  }
  auto session = ftp_connect(s.connection);
  if (!session) return 0;
  auto files = ftp_folder_files(*session, prefix.empty() ? std::string(".") : prefix);
  if (files) {
    for (const auto& [entry, size] : *files)
      if (is_dead_temp_of(entry, name) && session->remove(prefix + entry)) ++removed;
  }
  session->quit();
  return removed;
}

std::expected<UploadOutcome, std::string> upload_once(const SinkFtpSettings& s, const std::string& path,
                                                      const std::string& bytes, std::stop_token stop) {
  const bool append = s.write_mode == WriteMode::Append;
  return ftp_upload(s.connection, path, bytes,
                    FtpUploadOptions{s.permissions, s.create_dirs, s.atomic, append, std::move(stop)});
}

std::string remote_file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Under a preview: the file the rows make, shown before any compression; no
// connection (so "new" and "append" are shown as on an absent file).
NodeOutcome preview_upload(const NodeContext& ctx, const SinkFtpSettings& s, const std::vector<Row>& rows) {
  SinkFtpSettings shown = s;
  shown.compression = "none";
  auto content = build_file_bytes(rows, shown, s.render.header == HeaderMode::Always);
  if (!content) return std::unexpected(sink_ftp_failure(ctx, content.error()));
  ctx.preview_writes->target(fmt::format("{}://{}:{}{}: {}, {}{}", s.connection.protocol, s.connection.host,
                                         s.connection.port, s.remote_path.starts_with('/') ? "" : "/",
                                         s.raw ? "raw field" : s.format, write_mode_name(s.write_mode),
                                         s.compression == "none" ? "" : fmt::format(", {}-compressed", s.compression)));
  Row write = row_new();
  row_insert(write, "file", Value(s.remote_path));
  row_insert(write, "rows", Value(static_cast<std::int64_t>(rows.size())));
  row_insert(write, "bytes", Value(static_cast<std::int64_t>(content->bytes.size())));
  row_insert(write, "content",
             Value(preview_file_text(content->bytes, s.encoding, s.format == "excel" && !s.raw)));
  ctx.preview_writes->record(std::move(write));
  NodeStats stats{rows.size(), 0, 0, 0, std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace

NodeOutcome run_sink_ftp(const NodeContext& ctx, RowReceiver input, std::optional<RowSender> output) {
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("sink_ftp {}: {}", ctx.node.node_id, spec.error()));
  auto read = read_sink_ftp_settings(*spec, ctx.node.run_id);
  if (!read) return std::unexpected(sink_ftp_failure(ctx, read.error()));
  const RetryPolicy retry = node_retry_policy(ctx.config, ctx.spec).value_or(RetryPolicy{0, 0});
  if (auto end = settings_read(ctx, *spec, "sink_ftp")) return *end;
  const SinkFtpSettings& s = *read;

  const auto start = ArmClock::now();
  auto last_progress = start;
  std::vector<Row> rows;
  while (auto row = input.recv(ctx.cancel)) {
    rows.push_back(std::move(*row));
    const auto now = ArmClock::now();
    if (rows.size() % kSinkFtpProgressRows == 0 || now - last_progress >= kSinkFtpProgressEvery) {
      emit_node_progress(ctx.node, rows.size(), 0, 0, rows_per_second(rows.size(), start));
      last_progress = now;
    }
  }
  if (ctx.cancel.stop_requested() || ctx.stop_signal.is_abandoned())
    return std::unexpected(sink_ftp_failure(ctx, "stopped before the upload"));
  // Rows that ended because a node upstream failed are not the whole input.
  if (ctx.completion_registry) {
    const auto failed = await_upstream(*ctx.completion_registry, ctx.node.node_id, ctx.cancel);
    if (ctx.cancel.stop_requested()) return std::unexpected(sink_ftp_failure(ctx, "stopped before the upload"));
    if (!failed.empty())
      return std::unexpected(sink_ftp_failure(
          ctx, fmt::format("the input is incomplete (node {} failed): nothing was uploaded", fmt::join(failed, ", "))));
  }
  const std::uint64_t rows_in = rows.size();
  if (ctx.preview_writes) return preview_upload(ctx, s, rows);

  auto chosen = with_retries<ChosenPath>(ctx, "Connection", retry.retry_count, retry.retry_delay_sec,
                                         [&] { return probe_remote_names(s); });
  if (!chosen) return std::unexpected(sink_ftp_failure(ctx, chosen.error()));

  const bool header = s.render.header == HeaderMode::Always &&
                      !(s.write_mode == WriteMode::Append && chosen->state.exists && chosen->state.size > 0);
  auto content = build_file_bytes(rows, s, header);
  if (!content) return std::unexpected(sink_ftp_failure(ctx, content.error()));
  if (content->unmappable > 0)
    sink_ftp_panel(ctx, "warn",
                   fmt::format("{} character(s) cannot be written in {} and were replaced with '?'",
                               content->unmappable, s.encoding));
  sink_ftp_panel(ctx, "info",
                 fmt::format("FTP: writing {} ({} bytes) to {}:{}", chosen->path, content->bytes.size(),
                             s.connection.host, s.connection.port));

  std::uint32_t upload_retries = retry.retry_count;
  if (s.write_mode == WriteMode::Append && upload_retries != 0) {
    upload_retries = 0;
    sink_ftp_panel(ctx, "warn",
                   "The upload is not retried in append mode: a transfer interrupted halfway would be appended twice");
  }
  // A stop that comes while the upload goes on cuts it off (its temporary file is
  // removed); one that came before it, which ended a listening input, lets it write
  // what was taken.
  const std::stop_token upload_stop = ctx.stop_signal.is_cut() ? ctx.stop_signal.abandon_token() : ctx.stop_signal.cut_token();
  const EitherStop stop(ctx.cancel, upload_stop);
  if (s.atomic && s.write_mode != WriteMode::Append) {
    if (const std::size_t removed = remove_dead_remote_temps(s, chosen->path); removed > 0)
      sink_ftp_panel(ctx, "info", fmt::format("FTP: removed {} temporary file(s) left by an ended run", removed));
  }
  auto uploaded = with_retries<UploadOutcome>(ctx, "Upload", upload_retries, retry.retry_delay_sec,
                                              [&] { return upload_once(s, chosen->path, content->bytes, stop.token()); });
  if (!uploaded)
    return std::unexpected(sink_ftp_failure(ctx, fmt::format("writing '{}' failed: {}", chosen->path, uploaded.error())));
  for (const std::string& warning : uploaded->warnings) sink_ftp_panel(ctx, "warn", warning);
  const std::uint64_t duration_ms = elapsed_ms_since(start);

  std::uint64_t rows_out = 0;
  if (output) {
    if (s.output_mode == "passthrough") {
      for (Row& row : rows) {
        if (output->send(std::move(row), ctx.cancel) != SendStatus::Sent) break;
        ++rows_out;
      }
    } else {
      Row status = row_new();
      row_insert(status, "status", Value(std::string("ok")));
      row_insert(status, "rows_written", Value(static_cast<std::int64_t>(rows_in)));
      row_insert(status, "bytes_written", Value(static_cast<std::int64_t>(uploaded->bytes_written)));
      row_insert(status, "file_path", Value(chosen->path));
      row_insert(status, "file_name", Value(remote_file_name_of(chosen->path)));
      row_insert(status, "completed_at", Value(DateTime{local_rfc3339(std::chrono::system_clock::now())}));
      row_insert(status, "error_message", Value(std::string()));
      row_insert(status, "duration_ms", Value(static_cast<std::int64_t>(duration_ms)));
      if (output->send(std::move(status), ctx.cancel) == SendStatus::Sent) rows_out = 1;
    }
  }
  NodeStats stats{rows_in, rows_out, 0, duration_ms, std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
