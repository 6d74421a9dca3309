/*
 * Decides whether a batch of watcher items holds anything a directory-watch node cares about.
 * read_dir_watcher_dedup turns the node's settings into a filter once; filter_watch_events then
 * expands each item through event_to_changes and tests the changes by name, pattern and kind,
 * stopping at the first match. The kind strings are the link between the two sides:
 * parse_watch_events and event_to_changes must use the same four words.
 */
#include "engine/exec/watch_trigger_filter.hpp"

#include <filesystem>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/glob_match_ci.hpp"
#include "engine/text/white_space_trim.hpp"
#include "platform/atomic_file.hpp"

namespace kx {

namespace {

const EventKindSet& all_kinds() {
  static const EventKindSet all{"new", "update", "delete", "rename"};
  return all;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; bytes of multi-byte characters pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

void add_each(const WatchItem& item, const char* kind, std::vector<FileChange>& out) {
  for (const auto& p : item.paths) out.push_back(FileChange{p, kind, std::nullopt});
}

}  // namespace

EventKindSet parse_watch_events(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty() || lower_ascii(trimmed) == "all") return all_kinds();
  EventKindSet kinds;
  std::size_t start = 0;
  // For "create, Modify,foo" the words are "create", "modify" and "foo", which gives {"new",
  // "update"}. After a trailing comma `start` equals the size, and the empty word that follows
  // matches nothing.
  while (start <= trimmed.size()) {
    const std::size_t comma = trimmed.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? trimmed.size() : comma;
    const std::string word = lower_ascii(trim_unicode_white_space(trimmed.substr(start, end - start)));
    if (word == "new" || word == "create") kinds.insert("new");
    else if (word == "update" || word == "modify") kinds.insert("update");
    else if (word == "delete") kinds.insert("delete");
    else if (word == "rename") kinds.insert("rename");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return kinds.empty() ? all_kinds() : kinds;
}

void event_to_changes(const WatchItem& item, std::vector<FileChange>& out) {
  switch (item.kind) {
    case FsEventKind::Created:
      add_each(item, "new", out);
      return;
    case FsEventKind::Removed:
      add_each(item, "delete", out);
      return;
    case FsEventKind::Modified:
      switch (item.modify) {
        case FsModifyKind::Content:
        case FsModifyKind::Unspecified:
          add_each(item, "update", out);
          return;
        // Metadata changes yield no change at all, so touching permissions does not trigger a
        // node.
        case FsModifyKind::Metadata:
        case FsModifyKind::Other:
          return;
        case FsModifyKind::Name:
          // A rename reported by one name only is treated as what it looks like from that side: a
          // file that appeared or one that vanished.
          if (item.name_side == FsNameSide::NewName) {
            add_each(item, "new", out);
          } else if (item.name_side == FsNameSide::OldName) {
            add_each(item, "delete", out);
          } else if (item.name_side == FsNameSide::Both && item.paths.size() >= 2) {
            // With both names the old path comes first: paths {a.txt, b.txt} become a rename of
            // b.txt with old_path a.txt.
            out.push_back(FileChange{item.paths[1], "rename", item.paths[0]});
          } else {
            // It is unknown here which side each path is, so old_path stays empty and
            // filter_watch_events looks at the disk to decide.
            add_each(item, "rename", out);
          }
          return;
      }
      return;
    case FsEventKind::Accessed:
    case FsEventKind::Other:
    case FsEventKind::Unspecified:
    case FsEventKind::Rescan:
      return;
  }
}

WatchTriggerFilter read_dir_watcher_dedup(const NodeSpec& spec) {
  WatchTriggerFilter filter;
  filter.pattern = get_prop_str(spec, "pattern", "*");
  filter.kinds = parse_watch_events(get_prop_str(spec, "events", "all"));
  const std::string mode = get_prop_str(spec, "dedupMode", "none");
  const std::string store = get_prop_str(spec, "dedupStore", "memory");
  if (mode != "none" && store == "file") {
    const std::string file = get_prop_str(spec, "dedupFile", kDirWatcherStateFile);
    const std::string last = file_name_of(file);
    // Changes are compared by bare file name, so the folder part is dropped. A setting that ends
    // in "/" has no file name and is kept whole.
    filter.state_file_name = last.empty() ? file : last;
  }
  return filter;
}

bool filter_watch_events(const WatchTriggerFilter& filter, const std::vector<WatchItem>& batch) {
  std::vector<FileChange> changes;
  for (const auto& item : batch) {
    // Tested before the expansion, which yields no changes for a Rescan and would let it pass
    // unnoticed.
    if (item.kind == FsEventKind::Rescan) return true;
    changes.clear();
    event_to_changes(item, changes);
    for (const auto& change : changes) {
      const std::string name = file_name_of(change.path);
      // Without this, saving the state file inside the watched directory would itself count as a
      // change.
      if (filter.state_file_name &&
          (name == *filter.state_file_name || is_atomic_write_temporary(name, *filter.state_file_name))) {
        continue;
      }
      if (!glob_match_ci(filter.pattern, name)) continue;
      std::string kind = change.kind;
      if (kind == "rename") {
        std::error_code ec;
        // The error_code form does not throw when the path is gone. With kinds {"delete"}, a
        // rename whose path no longer exists therefore matches; with {"rename"} it does not.
        if (!std::filesystem::is_regular_file(change.path, ec)) kind = "delete";
      }
      if (filter.kinds.contains(kind)) return true;
    }
  }
  return false;
}

}  // namespace kx
