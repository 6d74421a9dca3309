// Watch mode of the directory watcher: gathering one batch of watcher items (the
// first within a time cap, then each within a quiet period of the one before), and
// turning a batch into rows: first change of a path wins, name pattern, event
// kinds, size and age limits, an optional wait until files stop changing,
// de-duplication, and emission on the node's output. Blocking; runs on the node's
// thread; every wait ends early on `stop`.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/exec/row_channel.hpp"
#include "engine/exec/watch_subscriptions.hpp"
#include "engine/exec/watch_trigger_filter.hpp"
#include "nodes/file/dir_watcher_dedup.hpp"

namespace kx {

struct WatchFilters {
  std::string pattern = "*";
  EventKindSet kinds;
  std::uint64_t min_size = 0;
  std::uint64_t max_age_min = 0;
  std::uint64_t limit = 0;
  std::uint64_t stability_ms = 0;
};

struct WatchBatchResult {
  std::uint64_t rows = 0;    // rows the output accepted
  std::uint64_t forced = 0;  // files still changing when the stability deadline passed
  bool refused = false;      // the output refused a row
};

inline constexpr std::chrono::seconds kStabilityDeadline{300};

// Waits up to `cap` for the first item, then keeps items while each next one comes
// within `debounce` of the one before. A failure item (Rescan) ends the batch and
// is dropped; a closed channel or `stop` ends it too (a stop before the first item
// gives an empty batch).
std::vector<WatchItem> wait_file_events(const FsEventReceiver& items, std::chrono::milliseconds cap,
                                        std::chrono::milliseconds debounce, std::stop_token stop);

// A path whose change is "new" or "update" but that is gone when read gives no row;
// a gone "rename" counts as "delete". Deletions are emitted without de-duplication.
WatchBatchResult run_dir_watcher_events(const std::vector<WatchItem>& batch, const WatchFilters& filters,
                                        DedupStore& store, const RowSender& output, std::stop_token stop,
                                        std::chrono::milliseconds stability_deadline = kStabilityDeadline);

}  // namespace kx
