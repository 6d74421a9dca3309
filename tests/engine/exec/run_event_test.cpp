/*
 * Compares the text from event_to_json with exact literals, so member order, the choice between
 * null and a missing member, and number formatting are all fixed here, not just the parsed values.
 * Events are built as aggregates, which ties the tests to the field order of the structs as well.
 * The last tests turn to event_run_id and mask_event_texts, which work on the event itself rather
 * than on its JSON.
 */
#include "engine/exec/run_event.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kx {
namespace run_event_test {

TEST(RunEvent, RunStartedHasTypeThenPayloadInFieldOrder) {
  EXPECT_EQ(event_to_json(RunStarted{"r1", 2, 1700000000000}),
            R"({"type":"RunStarted","payload":{"run_id":"r1","lane_count":2,"started_at":1700000000000}})");
}

TEST(RunEvent, ProgressWritesNonFiniteThroughputAsNull) {
  struct Case {
    double rps;
    const char* written;
  };
  // JSON has no NaN or infinity, so the three non-finite values are written as null. Zero is still
  // a number and keeps its fraction, 0.0, so it can't be mistaken for a missing measurement.
  for (const Case& c : {Case{std::nan(""), "null"}, Case{std::numeric_limits<double>::infinity(), "null"},
                        Case{-std::numeric_limits<double>::infinity(), "null"}, Case{0.0, "0.0"}, Case{12.5, "12.5"}}) {
    std::string json = event_to_json(NodeProgress{"r", "l", "n", 1, 2, 3, c.rps});
    EXPECT_EQ(json, std::string(R"({"type":"NodeProgress","payload":{"run_id":"r","lane_id":"l","node_id":"n",)") +
                        R"("rows_in":1,"rows_out":2,"rows_rejected":3,"throughput_rps":)" + c.written + "}}");
  }
}

TEST(RunEvent, MemorySampleWithoutDetailOrRunIdHasThreeMembers) {
  // The two empty optionals are written differently: run_id stays as a null member, while detail
  // is left out. A reader has to test the one for null and the other for presence.
  EXPECT_EQ(event_to_json(MemorySample{std::nullopt, 10, 20, std::nullopt}),
            R"({"type":"MemorySample","payload":{"run_id":null,"rss":10,"timestamp":20}})");
}

TEST(RunEvent, MemorySampleDetailListsProcessesWithRoles) {
  AppMemoryInfo info;
  // The numbers are rss, pss, private and shared in that order, so this process has 100 resident
  // and 60 private.
  info.processes.push_back({7, "kestrel", ProcessRole::Main, 100, 0, 60, 0});
  info.processes.push_back({9, "WebKitWebProcess", ProcessRole::WebKitWeb, 50, 0, 30, 0});
  info.total_rss = 150;
  info.main_rss = 100;
  info.webkit_rss = 50;
  info.total_private = 90;
  info.total_ram = 1000;
  info.used_ram = 400;
  info.timestamp = 5;
  // Fields not set above, such as total_pss, total_shared and pss_available, are still written, as
  // 0 and false, so the detail object has the same members whatever was measured.
  EXPECT_EQ(event_to_json(MemorySample{"r", 150, 5, info}),
            R"({"type":"MemorySample","payload":{"run_id":"r","rss":150,"timestamp":5,"detail":{"processes":[)"
            R"({"pid":7,"name":"kestrel","role":"Main","rss":100,"pss":0,"private":60,"shared":0},)"
            R"({"pid":9,"name":"WebKitWebProcess","role":"WebKitWeb","rss":50,"pss":0,"private":30,"shared":0}],)"
            R"("total_rss":150,"total_pss":0,"main_rss":100,"webkit_rss":50,"total_private":90,"total_shared":0,)"
            R"("total_ram":1000,"used_ram":400,"timestamp":5,"pss_available":false}}})");
}

TEST(RunEvent, NodeCompletedWithoutErrorWritesNull) {
  // An empty error is kept as a null member, unlike the detail of a memory sample, which
  // disappears.
  EXPECT_EQ(event_to_json(NodeCompleted{"r", "l", "n", NodeStats{10, 9, 1, 35, std::nullopt}}),
            R"({"type":"NodeCompleted","payload":{"run_id":"r","lane_id":"l","node_id":"n","stats":)"
            R"({"rows_in":10,"rows_out":9,"rows_rejected":1,"elapsed_ms":35,"error":null}}})");
}

TEST(RunEvent, RunCompletedWithoutNodeStatsHasEmptyObject) {
  // The run id and the elapsed time appear twice, in the stats and in the event around them.
  // Without node stats the member is an empty object and not null, so a reader can walk it without
  // a special case.
  EXPECT_EQ(event_to_json(RunCompleted{"r", RunStats{"r", {}, 7, 1, 0}, 7}),
            R"({"type":"RunCompleted","payload":{"run_id":"r","stats":{"run_id":"r","node_stats":{},)"
            R"("total_ms":7,"lanes_ok":1,"lanes_failed":0},"elapsed_ms":7}})");
}

TEST(RunEvent, RuleStatsWithoutRulesHasEmptyArray) {
  // A rule list with no entries is written as an empty array, neither null nor left out.
  EXPECT_EQ(event_to_json(NodeRuleStats{"r", "l", "n", {}}),
            R"({"type":"NodeRuleStats","payload":{"run_id":"r","lane_id":"l","node_id":"n","rules":[]}})");
  EXPECT_EQ(event_to_json(NodeRuleStats{"r", "l", "n", {{"not_null", "reject", 3}}}),
            R"({"type":"NodeRuleStats","payload":{"run_id":"r","lane_id":"l","node_id":"n","rules":[)"
            R"({"rule":"not_null","action":"reject","violations":3}]}})");
}

TEST(RunEvent, LogMessageWithSpecialCharactersReadsBackUnchanged) {
  // Mixes characters that JSON must escape (quote, backslash, newline, tab, control byte 1) with a
  // letter of two UTF-8 bytes. The space after \x01 matters: a hex escape takes in every hex digit
  // that follows, so it would swallow the c and the a of the next word.
  const std::string message = "a \"quoted\" \\ path\nline\ttab \x01 caff\xC3\xA8";
  std::string json = event_to_json(NodeLog{"r", "l", "n", "Log", "info", 4, message, "panel"});
  EXPECT_NE(json.find("\\u0001"), std::string::npos);
  // Reading the text back compares the meaning and leaves open which escapes are used for the
  // other characters.
  auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["payload"]["message"], message);
  EXPECT_EQ(parsed["payload"]["row_num"], 4);
}

TEST(RunEvent, LargeCountsAreWrittenDigitForDigit) {
  // This is 2^64 - 1, the largest unsigned 64-bit value; passing through a signed type would turn
  // it into -1.
  std::string json = event_to_json(BridgeCompleted{"r", "b", 18446744073709551615ull});
  EXPECT_EQ(json, R"({"type":"BridgeCompleted","payload":{"run_id":"r","bridge_id":"b","rows_transfer":18446744073709551615}})");
  // This is 2^53 + 1, the first whole number a double can't hold; a detour through double would
  // end in 992.
  EXPECT_NE(event_to_json(EdgeFlow{"r", "e", 9007199254740993ull}).find("9007199254740993"), std::string::npos);
}

TEST(RunEvent, EveryVariantNamesItselfAndCarriesItsRunId) {
  // Each pair holds an event and its complete text. The run id is r in each of them, so the loop
  // can check event_run_id against a single value; a new row has to keep to that.
  std::vector<std::pair<EngineEvent, std::string>> cases = {
      {RunFailed{"r", "boom", 3}, R"({"type":"RunFailed","payload":{"run_id":"r","error":"boom","elapsed_ms":3}})"},
      {NodeStarted{"r", "l", "n", "Read"}, R"({"type":"NodeStarted","payload":{"run_id":"r","lane_id":"l","node_id":"n","label":"Read"}})"},
      {NodeOutputStats{"r", "l", "n", {{"output", 3}}}, R"({"type":"NodeOutputStats","payload":{"run_id":"r","lane_id":"l","node_id":"n","counts":{"output":3}}})"},
      {NodeFailed{"r", "l", "n", "e"}, R"({"type":"NodeFailed","payload":{"run_id":"r","lane_id":"l","node_id":"n","error":"e"}})"},
      {NodeInterrupted{"r", "l", "n", "why"}, R"({"type":"NodeInterrupted","payload":{"run_id":"r","lane_id":"l","node_id":"n","reason":"why"}})"},
      {LaneSessionStarted{"r", "l", "n", 2, 5}, R"({"type":"LaneSessionStarted","payload":{"run_id":"r","lane_id":"l","node_id":"n","session":2,"group_size":5}})"},
      {RowSample{"r", "n", "e", {Json{{"a", 1}}, Json("x")}}, R"({"type":"RowSample","payload":{"run_id":"r","node_id":"n","edge_id":"e","rows":[{"a":1},"x"]}})"},
      {BridgeStarted{"r", "b", "l1", "l2"}, R"({"type":"BridgeStarted","payload":{"run_id":"r","bridge_id":"b","from_lane":"l1","to_lane":"l2"}})"},
      {ConnectionOpened{"r", "n", "db1", "db_postgres"}, R"({"type":"ConnectionOpened","payload":{"run_id":"r","node_id":"n","resource_id":"db1","conn_type":"db_postgres"}})"},
      {ConnectionClosed{"r", "n", "db1", 4, 9}, R"({"type":"ConnectionClosed","payload":{"run_id":"r","node_id":"n","resource_id":"db1","query_count":4,"elapsed_ms":9}})"},
      {ConnectionError{"r", "n", "db1", "refused"}, R"({"type":"ConnectionError","payload":{"run_id":"r","node_id":"n","resource_id":"db1","error":"refused"}})"},
  };
  for (const auto& [event, json] : cases) {
    EXPECT_EQ(event_to_json(event), json);
    EXPECT_EQ(event_run_id(event), std::optional<std::string_view>("r"));
  }
  // A sample taken outside a run reports no id at all, which differs from an empty one.
  EXPECT_EQ(event_run_id(MemorySample{}), std::nullopt);
}

TEST(RunEvent, MaskingTouchesFreeTextsButNotIds) {
  // The word to be masked stands in both the id and the error, so the test sees one replaced and
  // the other kept. A masked id would no longer match the run it belongs to.
  EngineEvent event = NodeFailed{"s3cret-run", "l", "n", "login s3cret failed"};
  mask_event_texts(event, [](std::string_view t) {
    std::string s(t);
    // The search starts again from the front after each replacement. It ends because *** doesn't
    // contain the word, so each pass leaves one occurrence fewer; 6 is the word's length.
    for (auto p = s.find("s3cret"); p != std::string::npos; p = s.find("s3cret")) s.replace(p, 6, "***");
    return s;
  });
  const auto& failed = std::get<NodeFailed>(event);
  EXPECT_EQ(failed.error, "login *** failed");
  EXPECT_EQ(failed.run_id, "s3cret-run");
}

}  // namespace
}  // namespace kx
