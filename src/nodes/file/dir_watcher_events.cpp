/*
 * Collects one burst of file-system events and turns it into rows. wait_file_events gathers the
 * batch; run_dir_watcher_events expands it into changes, filters them, waits for files to stop
 * changing, then checks them against the store and sends. Rows leave in the order of the kept
 * changes, whatever order the files settled in. Keys are recorded last, so a file dropped by a
 * filter or lost during the wait leaves none behind.
 */
#include "nodes/file/dir_watcher_events.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "engine/text/glob_match_ci.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

struct Item {
  FileChange change;
  std::optional<FileEntry> entry;  // none: the path is gone
};

// `path` keeps the original bytes for further file-system calls, as `entry.path` has gone through
// utf8_lossy.
struct Candidate {
  std::string path;
  FileEntry entry;
};

// Sleeps for `d`; false when `stop` came first.
bool sleep_unless_stopped(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is always false, so the wait itself returns false on both timeout and stop; the
  // token tells the two apart.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// The stable entry of each candidate path; none when the wait was stopped.
std::optional<std::vector<Candidate>> wait_until_stable(std::vector<Candidate> candidates, std::uint64_t interval_ms,
                                                        std::chrono::milliseconds deadline_after,
                                                        std::stop_token stop, std::uint64_t& forced) {
  std::vector<Candidate> stable;
  const auto deadline = Clock::now() + deadline_after;
  while (!candidates.empty()) {
    if (!sleep_unless_stopped(std::chrono::milliseconds(interval_ms), stop)) return std::nullopt;
    std::vector<Candidate> changing;
    for (Candidate& c : candidates) {
      auto fresh = file_entry_for_path(c.path);
      if (!fresh) continue;  // vanished while waiting: no row at all
      // Stable means equal size and time across one interval. At 2000 ms, sizes 10, 20, 20 settle
      // on the second pass, after about 4 s.
      const bool same = fresh->size == c.entry.size && fresh->modified_ns == c.entry.modified_ns;
      c.entry = std::move(*fresh);
      (same ? stable : changing).push_back(std::move(c));
    }
    candidates = std::move(changing);
    // Checked after a full pass, so each remaining file goes out with the entry just read.
    if (!candidates.empty() && Clock::now() >= deadline) {
      forced = candidates.size();
      for (Candidate& c : candidates) stable.push_back(std::move(c));
      break;
    }
  }
  return stable;
}

}  // namespace

std::vector<WatchItem> wait_file_events(const FsEventReceiver& items, std::chrono::milliseconds cap,
                                        std::chrono::milliseconds debounce, std::stop_token stop) {
  std::vector<WatchItem> batch;
  FsReceived got = items.receive_until(Clock::now() + cap, stop);
  while (got.status == FsReceiveStatus::Item && got.event->kind != FsEventKind::Rescan) {
    batch.push_back(std::move(*got.event));
    // Each event restarts the quiet time, and the cap covers the first wait alone: at 300 ms,
    // events at 0, 200 and 400 ms close the batch at 700 ms.
    got = items.receive_until(Clock::now() + debounce, stop);
  }
  if (stop.stop_requested() && batch.empty()) return {};
  return batch;
}

WatchBatchResult run_dir_watcher_events(const std::vector<WatchItem>& batch, const WatchFilters& filters,
                                        DedupStore& store, const RowSender& output, std::stop_token stop,
                                        std::chrono::milliseconds stability_deadline) {
  std::vector<FileChange> changes;
  for (const WatchItem& item : batch) event_to_changes(item, changes);

  std::vector<Item> kept;
  std::vector<Candidate> candidates;
  std::set<std::string> occurred;
  for (FileChange& change : changes) {
    // The first change of a path speaks for it in this batch; later ones are dropped, which also
    // keeps candidate paths unique for the lookup below.
    if (!occurred.insert(change.path).second) continue;
    const std::string name = utf8_lossy(std::filesystem::path(change.path).filename().native());
    if (!glob_match_ci(filters.pattern, name)) continue;
    if (is_state_file(store, change.path)) continue;
    auto entry = file_entry_for_path(change.path);
    if (!entry) {
      // A rename whose path no longer leads to a regular file is reported as "delete", and the
      // kinds filter is applied to that new kind.
      if (change.kind == "rename") change.kind = "delete";
      if (change.kind == "delete" && filters.kinds.contains(change.kind)) kept.push_back(Item{std::move(change), {}});
      continue;
    }
    if (!filters.kinds.contains(change.kind)) continue;
    if (!entry_within_limits(*entry, filters.min_size, filters.max_age_min)) continue;
    candidates.push_back(Candidate{change.path, *entry});
    kept.push_back(Item{std::move(change), std::move(entry)});
  }

  WatchBatchResult result;
  std::vector<Candidate> stable;
  if (filters.stability_ms == 0) {
    stable = std::move(candidates);
  } else if (!candidates.empty()) {
    auto waited = wait_until_stable(std::move(candidates), filters.stability_ms, stability_deadline, stop,
                                    result.forced);
    if (waited) stable = std::move(*waited);
  }

  for (Item& item : kept) {
    std::optional<Row> row;
    if (!item.entry) {
      // Deletions bypass the store: an earlier key does not hold them back, and they record none.
      row = vanished_entry_row(item.change.path, item.change.kind, item.change.old_path);
    } else {
      // No match means the file vanished during the wait or the wait was stopped, and the change
      // gives no row.
      for (Candidate& c : stable) {
        if (c.path != item.change.path) continue;
        // The key is made from the settled entry, so its time and size are the ones shown in the
        // row.
        if (check_and_record(store, c.entry)) row = file_entry_row(c.entry, item.change.kind, item.change.old_path);
        break;
      }
    }
    if (!row) continue;
    if (output.send(std::move(*row), stop) != SendStatus::Sent) {
      result.refused = true;
      break;
    }
    ++result.rows;
    if (filters.limit != 0 && result.rows >= filters.limit) break;
  }
  return result;
}

}  // namespace kx
