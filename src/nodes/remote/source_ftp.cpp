/*
 * Works in three stages. run_source_ftp reads all settings, then builds a work list from a listing
 * or from the trigger's pending files, and either sends the entries as rows or hands each file to
 * process_ftp_file, which fetches, unpacks and, unless the mode is raw, passes the members to
 * read_member. An FtpRun carries the row budget and counters across files. Files emitted whole are
 * remembered, and archiving, deleting or recording them waits until the output is closed and the
 * downstream nodes have ended. Failures come back as text, and onFileError decides whether one
 * file's failure ends the run.
 */
#include "nodes/remote/source_ftp.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "connect/ftp/ftp_list_files.hpp"
#include "connect/ftp/ftp_params.hpp"
#include "connect/ftp/remote_file_ops.hpp"
#include "engine/exec/completion_tracker.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/watch_subscriptions.hpp"
#include "engine/plan/settings_getters.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/file_reading_task.hpp"
#include "nodes/remote/fetched_file.hpp"
#include "nodes/remote/ftp_node_connection.hpp"
#include "nodes/remote/ftp_state_file.hpp"
#include "nodes/remote/pending_ftp_files.hpp"
#include "nodes/remote/source_ftp_options.hpp"
#include "signing/studio_identity.hpp"

namespace kx {

namespace {

constexpr auto kFtpProgressEvery = std::chrono::milliseconds(500);

void ftp_panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

// What one run carries from file to file.
struct FtpRun {
  const NodeContext& ctx;
  const FtpConnectionParams& params;
  const SourceFtpOptions& options;
  // Empty in raw mode, where each member becomes a single "content" row.
  const std::optional<FileReadOptions>& reader;
  const RowSender& output;
  ArmClock::time_point start;
  // Rows that may still be emitted, across all files; 0 means used up.
  std::uint64_t budget = kNoRowLimit;
  std::uint64_t emitted = 0;
  ArmClock::time_point last_progress{};
};

// The file a member is copied to for the readers: its last name component, inside
// a fresh folder of its own.
std::string member_file_name(const std::string& member) {
  // Both separators count, since archive members may use either. "in/a.csv" gives "a.csv"; "in/"
  // leaves an empty name and ".." would point outside the folder, so these become "file".
  const std::size_t cut = member.find_last_of("/\\");
  std::string name = cut == std::string::npos ? member : member.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = "file";
  return name;
}

struct TempFolderGuard {
  std::filesystem::path path;
  ~TempFolderGuard() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Reads one member through the file readers. Success: whether the output lost its receiver.
std::expected<bool, std::string> read_member(FtpRun& run, const RemoteFile& file, const FetchedMember& member) {
  // The guard exists before the folder does, so every return below removes it, also after a
  // half-done creation. The random name keeps concurrent reads apart.
  TempFolderGuard folder{std::filesystem::temp_directory_path() / fmt::format("kx-ftp-{}", new_uuid_v4())};
  std::error_code ec;
  std::filesystem::create_directories(folder.path, ec);
  if (ec) return std::unexpected(fmt::format("temporary folder: {}", ec.message()));
  const std::filesystem::path copy = folder.path / member_file_name(member.name);
  {
    // The inner scope closes the stream, flushing the last bytes, before the reader opens the
    // copy.
    std::ofstream out(copy, std::ios::binary);
    out.write(member.bytes.data(), static_cast<std::streamsize>(member.bytes.size()));
    if (!out) return std::unexpected(fmt::format("temporary copy: cannot write '{}'", copy.string()));
  }
  bool stopped = false;
  // Called by the reader for each row; returning false asks it to stop. The row is stamped with
  // the member's full name, not the shortened one of the copy.
  const RowSink sink = [&](Row&& row) {
    set_file_meta_fields(row, member.name, file);
    if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) {
      stopped = true;
      return false;
    }
    ++run.emitted;
    const auto now = ArmClock::now();
    if (now - run.last_progress >= kFtpProgressEvery) {
      emit_node_progress(run.ctx.node, run.emitted, run.emitted, 0, rows_per_second(run.emitted, run.start));
      run.last_progress = now;
    }
    return true;
  };
  ReadWarnings warnings;
  auto remaining = read_file_with_sink(copy.string(), *run.reader, run.budget, sink, warnings);
  // Tested before the reader's own result: once the sink has refused a row, whatever the reader
  // reports no longer matters, and the budget and warnings are left alone.
  if (stopped) return true;
  if (!remaining) return std::unexpected(remaining.error());
  // The reader returns what is left of the budget: 100 allowed and 30 rows read leave 70 for the
  // next member or file.
  run.budget = *remaining;
  for (const std::string& w : warnings) ftp_panel(run.ctx, "warn", fmt::format("{}: {}", member.name, w));
  return false;
}

// Fetches, unpacks and emits one file. Success: whether the output lost its
// receiver; `partial` tells whether the file's rows were cut short (row budget
// reached or receiver gone); `transfer_failed` tells a failed fetch from bad content.
std::expected<bool, std::string> process_ftp_file(FtpRun& run, const RemoteFile& file, bool& partial,
                                                  bool& transfer_failed) {
  auto bytes = read_remote_file(run.params, file.path);
  if (!bytes) {
    // Set only here, so a corrupt archive or undecodable text counts as bad content. The caller
    // leaves failed transfers out of the processed keys.
    transfer_failed = true;
    return std::unexpected(bytes.error());
  }
  auto members = decompress_fetched_file(run.options.compression, file.name, std::move(*bytes));
  if (!members) return std::unexpected(members.error());
  for (const FetchedMember& member : *members) {
    if (run.budget == 0) {
      partial = true;
      return false;
    }
    if (!run.reader) {
      auto text = decode_text(member.bytes, run.options.encoding);
      if (!text) return std::unexpected(text.error());
      Row row = row_new();
      row_set(row, "content", Value(std::move(*text)));
      set_file_meta_fields(row, member.name, file);
      if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) {
        partial = true;
        return true;
      }
      ++run.emitted;
      if (run.budget != kNoRowLimit) --run.budget;
      continue;
    }
    auto stopped = read_member(run, file, member);
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped) {
      partial = true;
      return true;
    }
  }
  // A budget used up exactly by this file may have cut it short: the reader stops
  // without telling whether rows were left.
  if (run.reader && run.budget == 0) partial = true;
  return false;
}

std::string remote_target(const std::string& folder, const std::string& name) {
  std::string_view f = folder;
  while (!f.empty() && f.back() == '/') f.remove_suffix(1);
  return fmt::format("{}/{}", f, name);
}

Row listing_row(const RemoteFile& file) {
  Row row = row_new();
  row_set(row, "name", Value(file.name));
  row_set(row, "path", Value(file.path));
  row_set(row, "is_dir", Value(file.is_dir));
  row_set(row, "size", Value(static_cast<std::int64_t>(file.size)));
  // An unknown time still gets its field, with an empty value, so listing rows share the same
  // columns.
  row_set(row, "modified_at", file.modified_at ? Value(*file.modified_at) : Value());
  return row;
}

// Successful endings after the connection message pass through here, so the completed event
// carries the same numbers that are returned.
NodeStats finish(const NodeContext& ctx, std::uint64_t rows, ArmClock::time_point start) {
  NodeStats stats{0, rows, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace

NodeOutcome run_source_ftp(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("source_ftp {}: {}", node_id, spec.error()));
  auto fail = [&](std::string_view cause) { return std::unexpected(source_ftp_error(ctx, cause)); };
  if (!spec->resource.is_object()) return fail("no FTP resource configured (select a connection in the node panel)");
  auto options = read_source_ftp_options(*spec);
  if (!options) return fail(options.error());
  std::optional<FileReadOptions> reader;
  if (options->fileFormat != "raw" && !options->list_mode) {
    auto read = read_file_read_options(*spec, options->fileFormat);
    if (!read) return fail(read.error());
    reader = std::move(*read);
  }
  const FtpConnectionParams params = ftp_node_connection(*spec);
  const std::filesystem::path state_path = ftp_state_path(*spec, node_id);
  // Must follow the last use of the spec: everything below works on the values read above. A
  // result here ends the run before the input is drained or the server contacted.
  if (auto end = settings_read(ctx, *spec, "source_ftp")) return *end;
  if (auto param = collect_input_rows(node_id, "source_ftp", std::move(input), ctx.cancel); !param) {
    return std::unexpected(std::move(param.error()));
  }
  if (!output) return NodeStats{};

  const auto start = ArmClock::now();
  ftp_panel(ctx, "info", fmt::format("FTP: connecting to {}:{} ({})", params.host, params.port, params.protocol));

  // Listing mode wins over continuous mode. Files from the trigger skip the filter, sort and
  // maxFiles cut below.
  const bool from_trigger = options->continuous_mode && !options->list_mode;
  std::vector<RemoteFile> work;
  if (from_trigger) {
    work = take_pending_ftp_files(watch_key(ctx.node.run_id, node_id));
  } else {
    bool announced = false;
    for (;;) {
      auto listed = ftp_list_files(params, options->remotePath, options->filePattern, options->recursive);
      if (!listed) return fail(fmt::format("listing of '{}' failed: {}", options->remotePath, listed.error()));
      work = std::move(*listed);
      // Listings keep directories as entries; for fetching, only files remain, so a folder holding
      // nothing but subfolders counts as empty and keeps a watch waiting.
      if (!options->list_mode) std::erase_if(work, [](const RemoteFile& f) { return f.is_dir; });
      // Only watch mode outside listing repeats; the others leave after one listing, even an empty
      // one.
      if (!options->watch_mode || options->list_mode || !work.empty()) break;
      if (!announced) {
        ftp_panel(ctx, "info", fmt::format("FTP: waiting for files in '{}' (checking every {} s)", options->remotePath,
                                           options->pollInterval.count()));
        announced = true;
      }
      // A stop or cancel during the wait is an ordinary end with zero rows, not an error.
      if (ctx.stop_signal.wait_for(options->pollInterval, ctx.cancel) || ctx.cancel.stop_requested()) {
        return finish(ctx, 0, start);
      }
    }
    if (work.empty()) ftp_panel(ctx, "warn", fmt::format("FTP: no file in '{}'", options->remotePath));
    sort_remote_entries(work, options->fileOrder);
    // Cut after sorting, so the first maxFiles in the chosen order remain; 0 means no limit.
    if (options->maxFiles > 0 && work.size() > options->maxFiles) work.resize(options->maxFiles);
  }

  if (options->list_mode) {
    std::uint64_t sent = 0;
    for (const RemoteFile& file : work) {
      if (output->send(listing_row(file), ctx.cancel) != SendStatus::Sent) break;
      ++sent;
    }
    return finish(ctx, sent, start);
  }

  FtpRun run{ctx, params, *options, reader, *output, start};
  // A reader limit of 0 means no limit and keeps kNoRowLimit; a budget of 0 would instead end the
  // loop before the first file.
  if (reader && reader->limit != 0) run.budget = reader->limit;
  // Starts the progress interval now; the default time point would let the very first row trigger
  // an event.
  run.last_progress = ArmClock::now();
  std::vector<const RemoteFile*> done_files;  // emitted whole
  std::vector<std::string> processed;         // keys for the state file
  bool stopped = false;
  for (const RemoteFile& file : work) {
    if (run.budget == 0 || stopped) break;
    bool partial = false;
    bool transfer_failed = false;
    auto done = process_ftp_file(run, file, partial, transfer_failed);
    if (done) {
      stopped = *done;
      // A file emitted only in part is neither archived, deleted nor recorded.
      if (partial) continue;
      done_files.push_back(&file);
      processed.push_back(ftp_file_key(file));
      continue;
    }
    const std::string message = fmt::format("FTP: error on {} \u2014 {}", file.path, done.error());
    // Returns before the closing stage, so files already emitted are neither archived, deleted nor
    // recorded.
    if (options->onFileError == "stop") return fail(message);
    if (options->onFileError == "move_error") {
      // Applies to failed transfers as well as bad content. A moved file has left the folder, so
      // no key is kept for it.
      if (auto moved = ftp_rename(params, file.path, remote_target(options->errorPath, file.name)); !moved) {
        return fail(fmt::format("{}; moving it to the error directory failed too: {}", message, moved.error()));
      }
      ftp_panel(ctx, "warn", fmt::format("{} (moved to {})", message, options->errorPath));
      continue;
    }
    ftp_panel(ctx, "warn", message);
    // A file whose content cannot be read is skipped for good; one that could not
    // be fetched is tried again.
    if (!transfer_failed) processed.push_back(ftp_file_key(file));
  }

  const bool acts = options->afterFetch == "delete" || options->afterFetch == "move";
  // `processed` fills in every mode but is written only when the trigger supplied the files. Files
  // skipped for bad content count here too, so done_files may be empty.
  const bool records = from_trigger && !processed.empty();
  if ((acts && !done_files.empty()) || records) {
    // Downstream nodes see the end of the rows; files are archived, deleted or
    // recorded only once all of them have succeeded.
    output.reset();
    // run.output refers to the sender just destroyed; from here on only the counters in `run` may
    // be used.
    std::vector<std::string> failed;
    if (ctx.completion_registry) {
      const auto downstream = downstream_nodes(node_id, ctx.completion_registry->edge_links());
      failed = await_downstream(*ctx.completion_registry, downstream, ctx.cancel, node_id);
    }
    // One failed downstream node holds back all files; the run still completes normally and leaves
    // them in place.
    if (!failed.empty()) {
      ftp_panel(ctx, "warn", fmt::format("{} file(s) not marked as processed: downstream node(s) failed ({})",
                                         processed.size(), fmt::join(failed, ", ")));
      return finish(ctx, run.emitted, start);
    }
    // Stops at the first failure, before the state file is written, so a failed action leaves the
    // whole batch unrecorded.
    for (const RemoteFile* file : acts ? done_files : std::vector<const RemoteFile*>{}) {
      auto action = options->afterFetch == "delete"
                        ? delete_remote_file(params, file->path)
                        : ftp_rename(params, file->path, remote_target(options->archivePath, file->name));
      if (!action) {
        return fail(fmt::format("{} read, but the after-processing action failed: {}", file->path, action.error()));
      }
    }
    if (records) {
      if (auto saved = write_ftp_state_file(state_path, processed); !saved) return fail(saved.error());
    }
  }
  return finish(ctx, run.emitted, start);
}

}  // namespace kx
