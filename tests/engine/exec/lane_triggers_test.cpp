/*
 * Tests for picking the node that makes a lane run continuously: a directory watcher or an FTP
 * source. Small builders assemble a lane plan from JSON settings, and the finders scan its nodes.
 * A finder's result has two levels: the outer one holds an error text when a trigger is
 * misconfigured, and the inner one is empty when the lane has no trigger. Tests therefore check
 * the outer level before looking into the inner one.
 */
#include "engine/exec/lane_triggers.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace lane_triggers_test {

// The props are written into the spec after the extra keys, so a "props" key in extra would be
// replaced. Other keys, such as "resource", end up beside props.
NodePlan node(std::string id, std::string type, Json props, Json extra = Json::object()) {
  Json spec = std::move(extra);
  spec["props"] = std::move(props);
  return NodePlan{std::move(id), std::move(type), "", Json::object(), std::move(spec)};
}

// Each lane gets the variable inbox, so a test can point a watcher at it or name a variable that
// is not set.
LanePlan lane_of(std::vector<NodePlan> nodes) {
  LanePlan lane;
  lane.lane_id = "L";
  lane.nodes = std::move(nodes);
  lane.variables["inbox"] = Value(std::string("/var/inbox"));
  return lane;
}

// Settings of a valid continuous watcher. The keys in more are merged last and win, so a test
// changes just the setting it is about.
Json watch_props(Json more = Json::object()) {
  Json props{{"mode", "watch"}, {"submode", "continuo"}, {"directory", "/watched/"}};
  props.update(more);
  return props;
}

TEST(FindWatchTrigger, DebounceReading) {
  // The delay is read from text: outer spaces and a plus sign are accepted, and small values are
  // raised to 50, so "20" gives 50 and " +75 " gives 75. A missing value, a JSON number, a
  // fraction, a negative, an empty text or an overflowing one falls back to 300.
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json(), 300},          {Json("20"), 50},      {Json("1200"), 1200}, {Json("12.5"), 300},
      {Json(1200), 300},      {Json(" +75 "), 75},   {Json("50"), 50},     {Json(""), 300},
      {Json("-100"), 300},    {Json("99999999999999999999999"), 300},
  };
  for (const auto& [value, expected] : cases) {
    Json props = watch_props();
    // A null case stands for a setting that is absent, so the key is left out rather than stored
    // as null.
    if (!value.is_null()) props["debounceMs"] = value;
    auto found = find_watch_trigger(lane_of({node("dw", "dir_watcher", props)}));
    ASSERT_TRUE(found.has_value() && found->has_value()) << value;
    EXPECT_EQ((*found)->debounce_ms, expected) << value;
  }
}

TEST(FindWatchTrigger, ReadsTheFirstContinuousWatcher) {
  // The first three nodes are passed over: scan mode, oneshot submode, and "Watch", since the
  // comparison is case-sensitive. dw1 then wins over dw2 by its place in the list.
  auto found = find_watch_trigger(lane_of({
      node("scan", "dir_watcher", {{"mode", "scan"}, {"submode", "continuo"}}),
      node("once", "dir_watcher", {{"mode", "watch"}, {"submode", "oneshot"}}),
      node("upper", "dir_watcher", {{"mode", "Watch"}, {"submode", "continuo"}}),
      node("dw1", "dir_watcher",
           watch_props({{"recursive", "true"}, {"pattern", "*.csv"}, {"pathSource", "lane_var"},
                        {"laneVarName", "inbox"}})),
      node("dw2", "dir_watcher", watch_props()),
  }));
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->node_id, "dw1");
  // With pathSource set to lane_var, the variable's value is used and the static directory
  // /watched/ is ignored.
  EXPECT_EQ((*found)->directory, "/var/inbox");
  EXPECT_TRUE((*found)->recursive);
  EXPECT_EQ((*found)->filter.pattern, "*.csv");
}

TEST(FindWatchTrigger, RecursiveOnlyForTheExactText) {
  // A JSON true, another case or a leading space all read as false, without an error.
  for (const Json& value : {Json("TRUE"), Json(true), Json("yes"), Json(" true")}) {
    auto found = find_watch_trigger(lane_of({node("dw", "dir_watcher", watch_props({{"recursive", value}}))}));
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_FALSE((*found)->recursive) << value;
  }
}

TEST(FindWatchTrigger, NotATrigger) {
  // None of these is an error, just a lane without a trigger. The submode given as JSON true does
  // not match the expected text, and the empty lane is valid too.
  const std::vector<NodePlan> lanes[] = {
      {node("dw", "dir_watcher", {{"mode", "watch"}, {"submode", "oneshot"}})},
      {node("dw", "dir_watcher", {{"mode", "scan"}, {"submode", "continuo"}})},
      {node("dw", "source_file", watch_props())},
      {node("dw", "dir_watcher", {{"mode", "watch"}, {"submode", true}})},
      {},
  };
  for (const auto& nodes : lanes) {
    auto found = find_watch_trigger(lane_of(nodes));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
  }
}

TEST(FindWatchTrigger, Errors) {
  const std::string flow_refused =
      "dir_watcher dw: in continuous listening the directory cannot come from the incoming flow: use a static path "
      "or a lane variable";
  const std::pair<Json, std::string> cases[] = {
      // Refused before anything else is read, even with an unusable variable setting.
      {watch_props({{"pathSource", "flow"}, {"laneVarName", "missing"}}), flow_refused},
      {watch_props({{"pathSource", "lane_var"}, {"laneVarName", "missing"}}),
       "dir_watcher dw: lane variable 'missing' is not set"},
      {watch_props({{"directory", "  "}}), "dir_watcher dw: directory not configured"},
  };
  // A continuous watcher with unusable settings gives an error instead of being skipped as no
  // trigger. A directory made of spaces counts as not configured.
  for (const auto& [props, message] : cases) {
    auto found = find_watch_trigger(lane_of({node("dw", "dir_watcher", props)}));
    ASSERT_FALSE(found.has_value()) << props;
    EXPECT_EQ(found.error(), message);
  }
}

TEST(FindFtpTrigger, SkipsListFilesAndNeedsAResource) {
  const Json resource{{"resource", {{"protocol", "ftp"}, {"host", "h"}}}};
  auto found = find_ftp_trigger(lane_of({
      node("once", "source_ftp", {{"fetchMode", "once"}}, resource),
      node("list", "source_ftp", {{"fetchMode", "continuous"}, {"outputMode", "list_files"}}, resource),
      node("ftp1", "source_ftp", {{"fetchMode", "continuous"}, {"outputMode", 3}, {"pollInterval", 7}}, resource),
  }));
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->node_id, "ftp1");
  EXPECT_EQ((*found)->spec["props"]["pollInterval"], 7);
  EXPECT_EQ((*found)->spec["resource"]["host"], "h");

  // A continuous source that lists files is not a trigger, so a lane holding just that gives an
  // empty result, not an error.
  auto none = find_ftp_trigger(lane_of({node("list", "source_ftp",
                                             {{"fetchMode", "continuous"}, {"outputMode", "list_files"}}, resource)}));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The node qualifies as a trigger but has no resource, which makes it an error rather than a
  // lane without a trigger.
  auto missing = find_ftp_trigger(lane_of({node("ftp1", "source_ftp", {{"fetchMode", "continuous"}})}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "source_ftp ftp1: no FTP resource configured (select a connection in the node panel)");
}

}  // namespace
}  // namespace kx
