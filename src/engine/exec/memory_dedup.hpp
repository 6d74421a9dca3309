// The in-memory de-duplication sets of directory watchers: per watch key, the
// identity keys of the files already emitted. They outlive single lane runs, so a
// listening lane's sessions share them; the trigger clears its set when it ends.
//
// Thread safety: one process-wide lock, held only for one copy, merge or removal.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kx {

// A copy of the set kept under the key; empty when there is none.
std::set<std::string> memory_dedup_copy(const std::string& watch_key);
// Adds the keys to the set kept under the watch key, making it when needed.
void memory_dedup_merge(const std::string& watch_key, const std::vector<std::string>& keys);
// Removes the set kept under the key; nothing happens when there is none.
void clear_memory_dedup(const std::string& watch_key);

}  // namespace kx
