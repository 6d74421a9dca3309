/*
 * Covers the way from a raw directory event to the answer whether it matters to a watching node.
 * parse_watch_events reads the wanted kinds, event_to_changes turns an event into file changes,
 * and read_dir_watcher_dedup builds a filter from a node's properties. filter_watch_events then
 * applies a filter to a batch and says yes as soon as one event counts by name, pattern and kind.
 * The rename test works with a real directory because existence on disk changes the answer there.
 */
#include "engine/exec/watch_trigger_filter.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace kx {
namespace watch_trigger_filter_test {

WatchItem item(FsEventKind kind, std::vector<std::string> paths, FsModifyKind modify = FsModifyKind::Unspecified,
               FsNameSide side = FsNameSide::Unspecified) {
  WatchItem ev;
  ev.kind = kind;
  ev.modify = modify;
  ev.name_side = side;
  ev.paths = std::move(paths);
  return ev;
}

TEST(ParseWatchEvents, Table) {
  const EventKindSet all{"new", "update", "delete", "rename"};
  // Names are trimmed and matched without regard to case, and unknown ones are dropped. If nothing
  // known is left, as with "" or "bogus, nothing", the result is the full set, not an empty one.
  const std::pair<const char*, EventKindSet> cases[] = {
      {"Create, MODIFY", {"new", "update"}},
      {"", all},
      {" aLL ", all},
      {"bogus, nothing", all},
      {"delete,rename,delete", {"delete", "rename"}},
      {"new,  update ", {"new", "update"}},
  };
  for (const auto& [text, kinds] : cases) EXPECT_EQ(parse_watch_events(text), kinds) << text;
}

TEST(EventToChanges, Table) {
  using K = FsEventKind;
  using M = FsModifyKind;
  using S = FsNameSide;
  // Created gives one change per path, while a rename that carries both names, {"/o", "/n"},
  // becomes a single change at "/n" with "/o" as its third field. With one side known, a rename
  // reads as new or delete.
  const std::pair<WatchItem, std::vector<FileChange>> cases[] = {
      {item(K::Created, {"/a", "/b"}), {{"/a", "new", {}}, {"/b", "new", {}}}},
      {item(K::Modified, {"/a"}, M::Content), {{"/a", "update", {}}}},
      {item(K::Modified, {"/a"}, M::Unspecified), {{"/a", "update", {}}}},
      {item(K::Modified, {"/a"}, M::Metadata), {}},
      {item(K::Modified, {"/a"}, M::Other), {}},
      {item(K::Modified, {"/n"}, M::Name, S::NewName), {{"/n", "new", {}}}},
      {item(K::Modified, {"/o"}, M::Name, S::OldName), {{"/o", "delete", {}}}},
      {item(K::Modified, {"/o", "/n"}, M::Name, S::Both), {{"/n", "rename", std::string("/o")}}},
      {item(K::Modified, {"/o"}, M::Name, S::Both), {{"/o", "rename", {}}}},
      {item(K::Modified, {"/x"}, M::Name, S::Unspecified), {{"/x", "rename", {}}}},
      {item(K::Removed, {"/a"}), {{"/a", "delete", {}}}},
      {item(K::Accessed, {"/a"}), {}},
      {item(K::Other, {"/a"}), {}},
      {item(K::Rescan, {"/dir"}), {}},
  };
  for (const auto& [ev, expected] : cases) {
    std::vector<FileChange> out;
    event_to_changes(ev, out);
    EXPECT_EQ(out, expected) << static_cast<int>(ev.kind) << "/" << static_cast<int>(ev.modify);
  }
}

TEST(ReadDirWatcherDedup, DefaultsAndStateFileName) {
  auto filter_of = [](Json props) { return read_dir_watcher_dedup(*build_node_spec(Json{{"props", props}})); };
  auto defaults = filter_of(Json::object());
  EXPECT_EQ(defaults.pattern, "*");
  EXPECT_EQ(defaults.kinds.size(), 4u);
  EXPECT_FALSE(defaults.state_file_name.has_value());

  // A state file name needs dedupMode "path" and dedupStore exactly "file"; "File" or a missing
  // mode leaves it unset. Of " keep/seen.json " just "seen.json" stays, as the filter compares
  // file names and not folders.
  EXPECT_EQ(filter_of({{"dedupMode", "path"}, {"dedupStore", "file"}}).state_file_name, ".kestrel_dw_state.json");
  EXPECT_EQ(filter_of({{"dedupMode", "path"}, {"dedupStore", "file"}, {"dedupFile", " keep/seen.json "}})
                .state_file_name,
            "seen.json");
  EXPECT_FALSE(filter_of({{"dedupMode", "path"}, {"dedupStore", "File"}}).state_file_name.has_value());
  EXPECT_FALSE(filter_of({{"dedupStore", "file"}}).state_file_name.has_value());

  auto custom = filter_of({{"pattern", " *.csv "}, {"events", "delete"}});
  EXPECT_EQ(custom.pattern, "*.csv");
  EXPECT_EQ(custom.kinds, (EventKindSet{"delete"}));
}

TEST(FilterWatchEvents, RelevanceByNamePatternAndKind) {
  WatchTriggerFilter filter;
  filter.pattern = "*.CSV";
  filter.kinds = {"new"};
  // This name also fits the pattern, so the refusal of "/in/sub/state.csv" below can come from the
  // name check alone.
  filter.state_file_name = "state.csv";

  EXPECT_TRUE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/a.csv"})}));
  EXPECT_FALSE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/a.txt"})}));
  EXPECT_FALSE(filter_watch_events(filter, {item(FsEventKind::Removed, {"/in/a.csv"})}));
  EXPECT_FALSE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/sub/state.csv"})}));
  // Nor does the temporary file through which the state file is replaced.
  EXPECT_FALSE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/.state.csv.tmp-a1B2c3"})}));
  // A name that starts like the temporary file but goes on past it counts as ordinary, so a plain
  // prefix test would lose real files.
  EXPECT_TRUE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/.state.csv.tmp-a1B2c3.csv"})}));
  EXPECT_FALSE(filter_watch_events(filter, {}));
  // One relevant item among irrelevant ones is enough.
  EXPECT_TRUE(filter_watch_events(filter, {item(FsEventKind::Created, {"/in/a.txt"}),
                                           item(FsEventKind::Created, {"/in/state.csv"}),
                                           item(FsEventKind::Created, {"/in/b.CSV"})}));
}

TEST(FilterWatchEvents, RenameOfAVanishedPathCountsAsDelete) {
  const auto dir = std::filesystem::temp_directory_path() / ("kx-filter-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string present = (dir / "here.csv").string();
  std::ofstream(present) << "x";
  const std::string gone = (dir / "gone.csv").string();
  const auto rename_to = [](const std::string& to) {
    return item(FsEventKind::Modified, {"/old.csv", to}, FsModifyKind::Name, FsNameSide::Both);
  };
  WatchTriggerFilter renames;
  renames.kinds = {"rename"};
  WatchTriggerFilter deletes;
  deletes.kinds = {"delete"};
  // A rename to here.csv, which exists, stays a rename. The same event to gone.csv counts as a
  // delete, so the renames filter refuses it and the deletes filter accepts it, although
  // event_to_changes alone would report a rename.
  EXPECT_TRUE(filter_watch_events(renames, {rename_to(present)}));
  EXPECT_FALSE(filter_watch_events(deletes, {rename_to(present)}));
  EXPECT_FALSE(filter_watch_events(renames, {rename_to(gone)}));
  EXPECT_TRUE(filter_watch_events(deletes, {rename_to(gone)}));
  std::filesystem::remove_all(dir);
}

TEST(FilterWatchEvents, RescanItemAlwaysStartsASession) {
  WatchTriggerFilter filter;
  filter.pattern = "*.none";
  filter.kinds = {"new"};
  // event_to_changes yields nothing for a rescan and "/in" does not fit the pattern, so the filter
  // has to accept the item apart from those checks, or the lost changes would go unnoticed.
  WatchItem rescan = item(FsEventKind::Rescan, {"/in"});
  rescan.error = "the event queue overflowed; changes were lost";
  EXPECT_TRUE(filter_watch_events(filter, {rescan}));
}

}  // namespace
}  // namespace kx
