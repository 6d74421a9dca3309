/*
 * Keeps two process-wide tables, one of running file watchers and one of waiting event batches,
 * both keyed by run and node. A subscription hands its caller the receiving end of a channel while
 * the table owns the watcher that feeds it. Functions that drop a watcher first move it out of the
 * table and let it be destroyed after the lock is released, so a slow stop does not block other
 * keys.
 */
#include "engine/exec/watch_subscriptions.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/file_watcher.hpp"

namespace kx {

namespace {

struct WatcherTable {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<FileWatcher>, std::less<>> watchers;
};

struct QueuedTable {
  std::mutex mutex;
  std::map<std::string, std::vector<WatchItem>, std::less<>> batches;
};

WatcherTable& watcher_table() {
  // Built on first use; the language makes that initialization safe when several threads arrive at
  // once.
  static WatcherTable table;
  return table;
}

QueuedTable& queued_table() {
  static QueuedTable table;
  return table;
}

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string watch_key(std::string_view run_id, std::string_view node_id) {
  return fmt::format("{}::{}", run_id, node_id);
}

std::expected<FsEventReceiver, std::string> watch_subscribe(const std::string& key, const std::string& directory,
                                                            bool recursive) {
  auto [sender, receiver] = fs_event_channel();
  // The callback owns the sending end, which ties the channel's life to the watcher's.
  auto watcher = FileWatcher::create([sender = std::move(sender)](FsEvent ev) { sender.send(std::move(ev)); });
  if (!watcher) return std::unexpected(fmt::format("watch_subs: creating watcher: {}", watcher.error()));
  // The watcher is started before the table is touched, so a failed start leaves an earlier
  // watcher under this key running.
  if (auto started = (*watcher)->watch(directory, recursive); !started) {
    return std::unexpected(fmt::format("watch_subs: watch '{}': {}", directory, started.error()));
  }
  // Declared outside the locked block so that the earlier watcher is destroyed after the lock is
  // gone.
  std::unique_ptr<FileWatcher> replaced;
  {
    auto& table = watcher_table();
    std::lock_guard lock(table.mutex);
    auto& slot = table.watchers[key];
    replaced = std::move(slot);
    slot = std::move(*watcher);
  }
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(receiver);
}

void watch_unsubscribe(const std::string& key) {
  std::unique_ptr<FileWatcher> gone;
  {
    auto& table = watcher_table();
    std::lock_guard lock(table.mutex);
    auto it = table.watchers.find(key);
    if (it == table.watchers.end()) return;
    gone = std::move(it->second);
    table.watchers.erase(it);
  }
}

void watch_events_put(const std::string& key, std::vector<WatchItem> items) {
  auto& table = queued_table();
  std::lock_guard lock(table.mutex);
  table.batches[key] = std::move(items);
}

std::vector<WatchItem> watch_events_take(const std::string& key) {
  auto& table = queued_table();
  std::lock_guard lock(table.mutex);
  auto it = table.batches.find(key);
  if (it == table.batches.end()) return {};
  // Moved out and erased under one lock, so two callers cannot both receive a batch.
  auto items = std::move(it->second);
  table.batches.erase(it);
  return items;
}

void watch_clear_run(std::string_view run_id) {
  const std::string prefix = fmt::format("{}::", run_id);
  std::vector<std::unique_ptr<FileWatcher>> gone;
  {
    auto& table = watcher_table();
    std::lock_guard lock(table.mutex);
    // Keys are sorted, so those of one run lie side by side from lower_bound on. The "::" in the
    // prefix keeps run "r1" from matching "r10::n".
    for (auto it = table.watchers.lower_bound(prefix); it != table.watchers.end() && has_prefix(it->first, prefix);) {
      gone.push_back(std::move(it->second));
      it = table.watchers.erase(it);
    }
  }
  // Stops the run's watchers here, with neither lock held and before its batches are swept.
  gone.clear();
  auto& table = queued_table();
  std::lock_guard lock(table.mutex);
  for (auto it = table.batches.lower_bound(prefix); it != table.batches.end() && has_prefix(it->first, prefix);) {
    it = table.batches.erase(it);
  }
}

}  // namespace kx
