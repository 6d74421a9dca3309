// What a directory-watch trigger asks of a batch of watcher items: the changes the
// items stand for, the event kinds a `dir_watcher` node wants, and whether a batch
// holds at least one change that concerns the node. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/watch_subscriptions.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// "new", "update", "delete", "rename".
using EventKindSet = std::set<std::string, std::less<>>;

struct FileChange {
  std::string path;
  std::string kind;
  std::optional<std::string> old_path;  // a rename that reported both names
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct WatchTriggerFilter {
  std::string pattern = "*";
  std::optional<std::string> state_file_name;  // only for a de-duplication kept in a file
  EventKindSet kinds;
};

inline constexpr std::string_view kDirWatcherStateFile = ".kestrel_dw_state.json";

// Trimmed; empty or "all" (any case) → all four kinds; otherwise the recognised
// comma-separated words (create/new, modify/update, delete, rename), all four when
// none is recognised.
EventKindSet parse_watch_events(std::string_view text);

// Appends the changes one item stands for; a Rescan item stands for none.
void event_to_changes(const WatchItem& item, std::vector<FileChange>& out);

// "pattern", "events" and the state file name from "dedupMode", "dedupStore",
// "dedupFile" of the node's settings.
WatchTriggerFilter read_dir_watcher_dedup(const NodeSpec& spec);

// True at the first change of the batch whose file name is not the state file's
// (nor that of the temporary file the state file is written through),
// matches the pattern and whose kind is wanted (a rename whose path can no longer be
// read counts as "delete"). A Rescan item counts as relevant: changes were lost and
// the directory must be listed again.
bool filter_watch_events(const WatchTriggerFilter& filter, const std::vector<WatchItem>& batch);

}  // namespace kx
