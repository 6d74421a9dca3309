// Watch subscriptions: the file watchers that listening lanes keep for a whole run,
// and the batches of watcher items waiting for the listening node of a session.
// Both live in process-wide registries keyed by a watch key, "<run id>::<node id>".
//
// Thread safety: every function may be called from any thread. Each registry has
// its own lock, held only for one insert, removal or sweep; watchers are stopped
// outside the locks.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_event.hpp"
#include "platform/fs_event_channel.hpp"

namespace kx {

// One item of a watcher, as the file watcher reports it.
using WatchItem = FsEvent;

std::string watch_key(std::string_view run_id, std::string_view node_id);

// Starts a watcher on `directory` (with its subfolders when `recursive`) stored
// under `key`, replacing and stopping an earlier one; returns the receiving end of
// its unbounded item channel, which closes when the watcher is released. Errors:
// "watch_subs: creating watcher: {}" and "watch_subs: watch '{}': {}".
std::expected<FsEventReceiver, std::string> watch_subscribe(const std::string& key, const std::string& directory,
                                                            bool recursive);
void watch_unsubscribe(const std::string& key);

// Queues the batch for the key, discarding a batch queued earlier.
void watch_events_put(const std::string& key, std::vector<WatchItem> items);
// Takes the batch queued for the key; empty when there is none.
std::vector<WatchItem> watch_events_take(const std::string& key);

// Drops every watcher, then every queued batch, whose key belongs to the run.
void watch_clear_run(std::string_view run_id);

}  // namespace kx
