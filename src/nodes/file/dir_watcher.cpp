/*
 * Runs the node once: settings are read and checked, the input is drained, the directory resolved
 * and the store of seen files opened, then rows are sent from either a folder listing or a batch
 * of change events. Both paths fill one WatchBatchResult, whose `refused` flag steers the ending.
 * Keys of new files collect in the store's pending list while rows go out. They are saved after
 * the output is dropped and the downstream nodes have been waited for, and that order ties a
 * processed mark to real delivery.
 */
#include "nodes/file/dir_watcher.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/exec/memory_dedup.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/exec/node_texts.hpp"
#include "engine/exec/watch_directory.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/either_stop.hpp"
#include "nodes/file/dir_watcher_events.hpp"
#include "engine/plan/settings_getters.hpp"
#include "platform/file_watcher.hpp"

namespace kx {

namespace {

struct Settings {
  std::string mode;
  WatchFilters filters;
  bool recursive = false;
  std::string sort_by;
  std::string sort_dir;
  bool continuous = false;
  // Both durations stay zero except in a one-shot watch, the one case that waits for events
  // itself.
  std::chrono::milliseconds cap{0};
  std::chrono::milliseconds debounce{0};
};

Settings read_settings(const NodeSpec& spec, std::string mode) {
  Settings s;
  s.mode = std::move(mode);
  const bool watch = s.mode == "watch";
  s.filters.kinds = parse_watch_events(get_prop_str(spec, "events", "all"));
  s.filters.pattern = get_prop_str(spec, "pattern", "*");
  s.filters.min_size = get_prop_u64(spec, "minSize", 0);
  s.filters.max_age_min = get_prop_u64(spec, "maxAgeMin", 0);
  s.filters.limit = get_prop_u64(spec, "limit", 0);
  s.filters.stability_ms = watch ? get_prop_u64(spec, "stabilityMs", 0) : 0;
  s.recursive = get_prop_bool(spec, "recursive", false);
  s.sort_by = get_prop_str(spec, "sortBy", "name");
  s.sort_dir = get_prop_str(spec, "sortDir", "asc");
  s.continuous = watch && get_prop_str(spec, "submode", "oneshot") == "continuo";
  if (watch && !s.continuous) {
    const std::uint64_t cap = get_prop_u64(spec, "watchTimeoutSec", 300);
    // Zero asks for a long wait rather than none: 0 becomes 86400 s, one day, while 300 stays 300
    // s.
    s.cap = std::chrono::seconds(cap == 0 ? 86400 : cap);
    // The quiet time has a floor of 50 ms: a setting of 10 gives 50, a setting of 300 stays 300.
    s.debounce = std::chrono::milliseconds(std::max<std::uint64_t>(get_prop_u64(spec, "debounceMs", 300), 50));
  }
  return s;
}

void panel(const NodeContext& ctx, std::string_view level, std::string message) {
  emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
}

// The first row of the input, after reading it to its end.
std::optional<Row> first_input_row(std::optional<RowReceiver> input, std::stop_token cancel) {
  if (!input) return std::nullopt;
  std::optional<Row> first;
  while (auto row = input->recv(cancel)) {
    if (!first) first = std::move(*row);
  }
  return first;
}

// Lists, hides the state file, sorts, then sends one row per unseen file. A listing error goes
// into `failure` and the result stays empty, so the caller has to look at `failure` to tell an
// error from a folder with nothing new.
WatchBatchResult scan_and_send(const NodeContext& ctx, const Settings& s, const std::string& directory,
                               DedupStore& store, const RowSender& output, std::stop_token stop,
                               std::string& failure) {
  WatchBatchResult result;
  std::vector<FileEntry> entries;
  std::vector<std::string> warnings;
  const ScanFilter filter{s.filters.pattern, s.recursive, s.filters.max_age_min, s.filters.min_size};
  if (auto listed = scan_directory(directory, filter, entries, warnings); !listed) {
    failure = listed.error();
    return result;
  }
  for (std::string& w : warnings) panel(ctx, "warn", std::move(w));
  // A relative state file name lands inside the watched directory, so without this step the node
  // would emit its own bookkeeping as a row.
  std::erase_if(entries, [&](const FileEntry& e) { return is_state_file(store, e.path); });
  // Sorting comes before the limit, so "modified" with "desc" and a limit of 3 sends the three
  // newest unseen files.
  sort_file_entries(entries, s.sort_by, s.sort_dir);
  for (const FileEntry& entry : entries) {
    // A seen file is passed over without counting: with a limit of 2 and three files, the first
    // already seen, the second and third are sent.
    if (!check_and_record(store, entry)) continue;
    // The key is already pending when the send is tried. A refused send leaves an undelivered key
    // in the list, and the flag tells the caller to save none of them.
    if (output.send(file_entry_row(entry, std::nullopt, std::nullopt), stop) != SendStatus::Sent) {
      result.refused = true;
      break;
    }
    ++result.rows;
    if (s.filters.limit != 0 && result.rows >= s.filters.limit) break;
  }
  return result;
}

}  // namespace

NodeOutcome run_dir_watcher(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("dir_watcher {}: {}", node_id, spec.error()));
  std::string mode = get_prop_str(*spec, "mode", "scan");
  // A directory from the flow is known once the input has ended; any other is known now.
  const bool from_flow = get_prop_str(*spec, "pathSource", "static") == "flow";
  // Starts as a success with an empty text, so the check below passes while the flow has still to
  // supply the directory.
  std::expected<std::string, std::string> directory = std::string();
  if (from_flow) {
    get_prop_str(*spec, "pathField", "path");
    if (!input) directory = resolve_watch_directory(*spec, ctx.variables, nullptr);
  } else {
    directory = resolve_watch_directory(*spec, ctx.variables, nullptr);
  }
  if (!directory) return std::unexpected(dir_watcher_error(ctx, directory.error()));
  const Settings s = read_settings(*spec, std::move(mode));
  auto dedup = read_dedup_settings(*spec);
  if (!dedup) return std::unexpected(dir_watcher_error(ctx, dedup.error()));
  // Can end the run here, after the settings above were read and before the input is consumed or
  // the state file opened.
  if (auto end = settings_read(ctx, *spec, "dir_watcher")) return *end;

  const std::optional<Row> first = first_input_row(std::move(input), ctx.cancel);
  if (from_flow) {
    directory = resolve_watch_directory(*spec, ctx.variables, first ? &*first : nullptr);
    if (!directory) return std::unexpected(dir_watcher_error(ctx, directory.error()));
  }
  const std::string key = watch_key(ctx.node.run_id, node_id);
  auto store = open_dedup_store(*dedup, *directory, key);
  if (!store) return std::unexpected(dir_watcher_error(ctx, store.error()));

  // With no output nothing is listed or recorded, but directory and state file errors have been
  // reported by this point.
  if (!output) {
    NodeStats stats;
    emit_node_completed(ctx.node, stats);
    return stats;
  }
  // Taken after the input has ended, so the reported time leaves out the wait for upstream.
  const auto start = ArmClock::now();
  if (!s.continuous) {
    panel(ctx, "info", fmt::format("DirWatcher ({}): {} \u2014 pattern {}", s.mode, *directory, s.filters.pattern));
  }
  EitherStop stop(ctx.cancel, ctx.stop_signal.token());

  WatchBatchResult result;
  if (s.mode == "watch") {
    std::vector<WatchItem> batch;
    if (s.continuous) {
      batch = watch_events_take(key);
    } else {
      auto [sender, items] = fs_event_channel();
      // The watcher has to stay alive through the wait below, as its callback is what feeds the
      // channel.
      auto watcher = FileWatcher::create([sender](FsEvent event) { sender.send(std::move(event)); });
      if (!watcher) return std::unexpected(dir_watcher_watcher_error(node_id, watcher.error()));
      if (auto watched = (*watcher)->watch(*directory, s.recursive); !watched) {
        return std::unexpected(dir_watcher_watch_error(node_id, *directory, watched.error()));
      }
      panel(ctx, "info",
            fmt::format("DirWatcher watch: listening on {} (OS events, cap {}s)", *directory,
                        std::chrono::duration_cast<std::chrono::seconds>(s.cap).count()));
      batch = wait_file_events(items, s.cap, s.debounce, stop.token());
    }
    result = run_dir_watcher_events(batch, s.filters, *store, *output, stop.token());
    if (result.forced != 0) {
      panel(ctx, "warn",
            fmt::format("{} file(s) were still changing after 5 minutes and were emitted anyway", result.forced));
    }
  } else {
    std::string failure;
    result = scan_and_send(ctx, s, *directory, *store, *output, stop.token(), failure);
    if (!failure.empty()) return std::unexpected(dir_watcher_error(ctx, failure));
  }

  // Downstream nodes see the end of this node's rows before they are waited for.
  output.reset();
  if (!store->pending.empty()) {
    if (result.refused) {
      panel(ctx, "warn",
            fmt::format("{} file(s) not marked as processed: the output was closed before every row was delivered",
                        store->pending.size()));
    } else {
      std::vector<std::string> failed;
      if (ctx.completion_registry) {
        const auto downstream = downstream_nodes(node_id, ctx.completion_registry->edge_links());
        // This wait relies on the output having been dropped: a downstream node that reads its
        // input to the end could not finish while the channel was still open.
        failed = await_downstream(*ctx.completion_registry, downstream, stop.token(), node_id);
      }
      if (!failed.empty()) {
        panel(ctx, "warn",
              fmt::format("{} file(s) not marked as processed: downstream node(s) failed ({})", store->pending.size(),
                          fmt::join(failed, ", ")));
      } else if (ctx.previewing) {
        // A preview marks nothing as processed: the next run sees the same files.
      } else if (auto saved = save_dedup_store(*store); !saved) {
        if (!s.continuous) clear_memory_dedup(key);
        return std::unexpected(dir_watcher_error(ctx, saved.error()));
      }
    }
  }
  // A scan or one-shot watch drops its memory set here, after the save, so keys merged in memory
  // carry over to a later batch in a continuous watch alone.
  if (!s.continuous) clear_memory_dedup(key);

  NodeStats stats{0, result.rows, 0, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
