// The de-duplication store of a directory watcher: the identity keys of the files
// it has emitted, kept per watch key in process memory or in a JSON state file, so
// that a file already emitted is skipped. A store belongs to one node run: opened
// before listing, consulted per file, saved only when the run's rows were delivered.
// The state file is replaced atomically and only when the run recorded new keys.
// Blocking file access; a store is not shared between threads.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nodes/file/dir_watcher_entries.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct DedupStore {
  std::string mode;                       // "none", "path", "path_mtime", "hash"
  std::string key;                        // the node's watch key
  std::vector<std::string> pending;       // recorded by this run, in order
  std::optional<std::string> state_path;  // the file store's state file
  std::set<std::string> seen;
};

// The de-duplication settings, read before anything is opened.
struct DedupSettings {
  std::string mode = "none";  // "none", "path", "path_mtime", "hash"
  bool file_store = false;    // "dedupStore" "file" (not for "none")
  std::string file;           // "dedupFile", for the file store
};

// Reads "dedupMode", "dedupStore", "dedupFile". Error: "unknown deduplication '{}'".
std::expected<DedupSettings, std::string> read_dedup_settings(const NodeSpec& spec);

// Loads the seen keys: the state file (a relative name inside `directory`), or the
// memory set of the watch key. Errors: "cannot read the state file '{}': {}", "the
// state file '{}' is not valid: {}".
std::expected<DedupStore, std::string> open_dedup_store(const DedupSettings& settings, const std::string& directory,
                                                        const std::string& watch_key);

// The entry's identity key by the store's mode; none for "none" and for a "hash"
// whose file cannot be read.
std::optional<std::string> file_identity_key(const DedupStore& store, const FileEntry& entry);

// True when the entry is new (its key is then recorded); false when seen before.
bool check_and_record(DedupStore& store, const FileEntry& entry);

// True when `path` names the state file, or the temporary file it is written
// through, compared component by component.
bool is_state_file(const DedupStore& store, const std::string& path);

// Nothing pending: nothing written. Memory: merges the pending keys under the
// watch key. File: writes every key, sorted, as a pretty JSON array. Error:
// "cannot write the state file '{}': {}".
std::expected<void, std::string> save_dedup_store(const DedupStore& store);

}  // namespace kx
