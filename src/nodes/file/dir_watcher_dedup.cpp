/*
 * Decides which files count as new by turning each entry into a text key and looking it up in a
 * set. A store is opened with the keys of earlier runs, from a JSON file or from a copy of the
 * memory set. New keys go into both `seen` and `pending`, and nothing outside the store changes
 * until save_dedup_store is called, so a caller that leaves out the save leaves the files
 * unmarked.
 */
#include "nodes/file/dir_watcher_dedup.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/exec/memory_dedup.hpp"
#include "engine/exec/watch_trigger_filter.hpp"
#include "engine/json/json_writer.hpp"
#include "nodes/file/whole_file.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/hex_text.hpp"
#include "signing/canonical.hpp"
#include "engine/json/json_file.hpp"
#include "platform/atomic_file.hpp"

namespace kx {

namespace {

namespace fs = std::filesystem;

bool known_mode(const std::string& mode) {
  return mode == "none" || mode == "path" || mode == "path_mtime" || mode == "hash";
}

// A state file that exists but cannot be read or parsed is an error, not an empty set: starting
// empty would emit known files again, and the next save would replace the old keys.
std::expected<std::set<std::string>, std::string> load_state_file(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::set<std::string>{};  // missing or not reachable: starts empty
  auto text = read_text_file(path);
  if (!text) return std::unexpected(fmt::format("cannot read the state file '{}': {}", path, text.error()));
  auto json = parse_json_text(*text);
  if (!json) return std::unexpected(fmt::format("the state file '{}' is not valid: {}", path, json.error()));
  if (!json->is_array()) {
    return std::unexpected(fmt::format("the state file '{}' is not valid: expected an array of strings", path));
  }
  std::set<std::string> keys;
  for (const Json& item : *json) {
    if (!item.is_string()) {
      return std::unexpected(fmt::format("the state file '{}' is not valid: expected an array of strings", path));
    }
    keys.insert(item.get<std::string>());
  }
  return keys;
}

}  // namespace

std::expected<DedupSettings, std::string> read_dedup_settings(const NodeSpec& spec) {
  DedupSettings s;
  s.mode = get_prop_str(spec, "dedupMode", "none");
  if (!known_mode(s.mode)) return std::unexpected(fmt::format("unknown deduplication '{}'", s.mode));
  // Returning here leaves `file_store` false, so mode "none" opens no state file.
  if (s.mode == "none") return s;
  s.file_store = get_prop_str(spec, "dedupStore", "memory") == "file";
  if (s.file_store) s.file = get_prop_str(spec, "dedupFile", kDirWatcherStateFile);
  return s;
}

std::expected<DedupStore, std::string> open_dedup_store(const DedupSettings& settings, const std::string& directory,
                                                        const std::string& watch_key) {
  DedupStore store;
  store.key = watch_key;
  store.mode = settings.mode;
  if (settings.file_store) {
    const fs::path file(settings.file);
    // With the directory "/data/in", the name "seen.json" becomes "/data/in/seen.json"; an
    // absolute name is used as given.
    const std::string path = file.is_absolute() ? file.native() : (fs::path(directory) / file).native();
    auto keys = load_state_file(path);
    if (!keys) return std::unexpected(keys.error());
    store.seen = std::move(*keys);
    store.state_path = path;
    return store;
  }
  store.seen = memory_dedup_copy(watch_key);
  return store;
}

// The prefixes keep the keys of different modes apart, so after a change of mode the old keys
// match nothing.
std::optional<std::string> file_identity_key(const DedupStore& store, const FileEntry& entry) {
  if (store.mode == "path") return "p:" + entry.path;
  if (store.mode == "path_mtime") {
    // Times before 1970 count as 0: "/a" with -5 ns and 10 bytes gives "m:/a|0|10". A changed time
    // or size makes a new key, so an edited file is emitted again.
    const std::int64_t ns = entry.modified_ns < 0 ? 0 : entry.modified_ns;
    return fmt::format("m:{}|{}|{}", entry.path, ns, entry.size);
  }
  if (store.mode == "hash") {
    // Content alone makes the key, so a renamed file or a second copy counts as seen. The whole
    // file is read for each check.
    auto content = read_whole_file(entry.path);
    if (!content) return std::nullopt;
    return "h:" + bytes_to_hex_text(sha256(*content));
  }
  return std::nullopt;
}

bool check_and_record(DedupStore& store, const FileEntry& entry) {
  auto key = file_identity_key(store, entry);
  // Without a key the file passes as new and leaves nothing pending, so it is not remembered.
  if (!key) return true;
  if (!store.seen.insert(*key).second) return false;
  store.pending.push_back(std::move(*key));
  return true;
}

bool is_state_file(const DedupStore& store, const std::string& path) {
  if (!store.state_path) return false;
  // Path comparison goes by components, so "//" and a trailing "/" do not count.
  const fs::path given = fs::path(path).lexically_normal();
  const fs::path state = fs::path(*store.state_path).lexically_normal();
  if (given == state) return true;
  return given.parent_path() == state.parent_path() &&
         is_atomic_write_temporary(given.filename().native(), state.filename().native());
}

std::expected<void, std::string> save_dedup_store(const DedupStore& store) {
  if (store.pending.empty()) return {};
  if (!store.state_path) {
    memory_dedup_merge(store.key, store.pending);
    return {};
  }
  Json keys = Json::array();
  // The file is replaced as a whole, so the loaded keys are written along with the new ones;
  // writing `pending` alone would forget earlier runs.
  for (const std::string& key : store.seen) keys.push_back(key);
  auto written = write_file_atomically(*store.state_path, json_dump_pretty(keys, "  "), 0644);
  if (!written) {
    return std::unexpected(fmt::format("cannot write the state file '{}': {}", *store.state_path, written.error()));
  }
  return {};
}

}  // namespace kx
