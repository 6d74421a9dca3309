#include "nodes/file/source_file.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <array>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"
#include "nodes/column_use.hpp"
#include "nodes/document/streamed_documents.hpp"
#include "nodes/file/file_reading_task.hpp"
#include "nodes/file/file_source_paths.hpp"
#include "nodes/transform/filter_ahead.hpp"
#include "engine/plan/settings_getters.hpp"

namespace kx {

namespace {

constexpr std::array<std::string_view, 16> kFormats = {"csv",  "tsv",  "xls",   "ods",   "xml",   "txt",
                                                       "xlsx", "xlsm", "xlsb",  "json",  "text",  "excel",
                                                       "jsonl", "ndjson", "binary", "pdf_binary"};
constexpr std::array<std::string_view, 8> kTabularFormats = {"csv",  "tsv",  "xls",  "ods",
                                                             "excel", "xlsx", "xlsm", "xlsb"};
constexpr std::uint64_t kProgressRows = 500;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view format) {
  for (std::string_view f : list) {
    if (f == format) return true;
  }
  return false;
}

std::string setup_error(const NodeContext& ctx, std::string_view cause) {
  return fmt::format("source_file {}: {}", ctx.node.node_id, cause);
}

void log_warnings(const NodeContext& ctx, ReadWarnings warnings) {
  for (std::string& w : warnings) emit_node_log(ctx.node, ctx.node.label, "warn", 0, std::move(w), "panel");
}

}  // namespace

NodeOutcome run_source_file(const NodeContext& ctx, std::optional<RowReceiver> input,
                            std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(setup_error(ctx, spec.error()));

  auto options = read_source_format(*spec);
  if (!options) return std::unexpected(setup_error(ctx, options.error()));
  // The format text as written: the accepted names are exact and lowercase.
  const std::string format = get_prop_str(*spec, "format", "csv");
  if (!listed(kFormats, format)) {
    return std::unexpected(source_file_error(
        ctx, fmt::format("format '{}' is not available — choose CSV, TSV, Excel, JSON, JSON Lines, XML, text, "
                         "binary or PDF (binary)",
                         format)));
  }
  auto path_settings = read_source_path_settings(*spec, ctx.variables);
  if (!path_settings) return std::unexpected(source_file_error(ctx, path_settings.error()));
  const bool from_flow = path_settings->source == "flow";
  if (from_flow && !input) {
    return std::unexpected(source_file_error(ctx, resolve_source_paths(*path_settings, nullptr).error()));
  }
  if (auto end = settings_read(ctx, *spec, "source_file")) return *end;

  // Path rows in flow mode; otherwise at most one parameter row.
  std::vector<Row> path_rows;
  std::optional<Row> parameter;
  if (from_flow) {
    while (auto row = input->recv(ctx.cancel)) path_rows.push_back(std::move(*row));
    input.reset();
  } else {
    auto collected = collect_input_rows(node_id, "source_file", std::move(input), ctx.cancel);
    if (!collected) return std::unexpected(collected.error());
    parameter = std::move(*collected);
  }
  if (ctx.cancel.stop_requested()) return std::unexpected(setup_error(ctx, "reading cancelled"));

  auto paths = from_flow ? paths_from_rows(path_settings->path_field, path_rows)
                         : resolve_source_paths(*path_settings, parameter ? &*parameter : nullptr);
  if (!paths) return std::unexpected(source_file_error(ctx, paths.error()));
  path_rows.clear();

  if (paths->empty()) {
    emit_node_log(ctx.node, ctx.node.label, "warn", 0,
                  from_flow ? "no file path arrived from the flow: nothing to read"
                                  : "no file matches the glob pattern",
                  "panel");
  }
  if (!output) return NodeStats{};

  if (!listed(kTabularFormats, format)) options->fields.clear();
  // The columns no node behind this one reads are not built.
  if (ctx.lane_plan) options->read_columns = columns_read_downstream(*ctx.lane_plan, node_id);
  // A document whose one reader is its parser goes over as a stream.
  if (ctx.lane_plan) options->hand_over_documents = streamed_document_parser(*ctx.lane_plan, node_id).has_value();
  // Rows the filter behind would send nowhere are judged as they are parsed and kept
  // back; not under a row limit, which counts every row.
  if (ctx.lane_plan && ctx.kept_back_for_next && options->limit == 0) {
    if (auto judges = filter_judges_ahead(*ctx.lane_plan, node_id)) {
      options->keep_back_judges = std::move(*judges);
      options->kept_back = ctx.kept_back_for_next;
    }
  }
  // Rows kept back count as sent: the filter behind counts them as rejected.
  const std::uint64_t kept_back_before = ctx.kept_back_for_next ? ctx.kept_back_for_next->rows.load() : 0;
  const auto kept_back = [&] {
    return ctx.kept_back_for_next ? ctx.kept_back_for_next->rows.load() - kept_back_before : 0;
  };
  const bool several = paths->size() >= 2;
  const ArmClock::time_point start = ArmClock::now();
  ArmClock::time_point last_progress = start;

  auto [batch_sender, batches] = file_batch_channel(kFileBatchChannelItems);
  ReadWarnings warnings;
  std::thread reader([&warnings, opts = std::move(*options), list = std::move(*paths), several,
                      sender = std::move(batch_sender), stop = ctx.cancel]() mutable {
    FileBatchSender owned = std::move(sender);  // dropped when reading ends: the body sees the end
    try {
      warnings = read_source_files(opts, list, owned, several, stop);
    } catch (const std::exception& e) {
      // A fault inside a reader fails the node instead of ending the process or
      // passing for a complete read.
      owned.send(fmt::format("reader failed: {}", e.what()), stop);
    } catch (...) {
      owned.send(std::string("reader failed: unknown fault"), stop);
    }
  });

  std::uint64_t sent = 0;       // rows delivered and kept back
  std::uint64_t delivered = 0;  // rows sent on
  std::optional<std::string> failure;
  while (auto item = batches.recv(ctx.cancel)) {
    if (auto* error = std::get_if<std::string>(&*item)) {
      failure = std::move(*error);
      break;
    }
    auto& rows = std::get<std::vector<Row>>(*item);
    const std::uint64_t count = rows.size();
    if (send_rows(*output, std::move(rows), ctx.cancel) != SendStatus::Sent) break;  // downstream gone
    const std::uint64_t before = sent;
    delivered += count;
    sent = delivered + kept_back();
    const ArmClock::time_point now = ArmClock::now();
    if (before / kProgressRows != sent / kProgressRows || now - last_progress >= kProgressInterval) {
      emit_node_progress(ctx.node, sent, sent, 0, rows_per_second(sent, start));
      last_progress = now;
    }
  }
  batches.close();  // a reader still sending stops at its next send
  reader.join();

  log_warnings(ctx, std::move(warnings));
  if (failure) return std::unexpected(source_file_error(ctx, *failure));
  if (ctx.cancel.stop_requested()) return std::unexpected(setup_error(ctx, "reading cancelled"));

  sent = delivered + kept_back();
  NodeStats stats{0, sent, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
