/*
 * Tests for what a node reports while it runs: bus events, statistics, retry settings and fixed
 * message texts. Emit calls turn a node identity and their arguments into events, which the tests
 * read back from a cursor taken beforehand. Progress is throttled, and remembered secret values
 * are masked before texts reach the bus. The remaining tests call plain helpers that build texts,
 * read settings or take an input port.
 */
#include "engine/exec/node_events.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/exec/event_bus.hpp"
#include "engine/exec/node_texts.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx {
namespace node_events_test {

TEST(ProgressThrottle, OnePerQuarterSecond) {
  // Zero marks that no progress was sent yet, which is why a first call at time 0 is stored as 1.
  // The next is due 250 ms after the stored time: 250 - 1 = 249 is too early, 251 - 1 = 250 is
  // due. The stored time then becomes 251, so 500 is refused and 501 passes.
  std::atomic<std::uint64_t> last{0};
  EXPECT_TRUE(progress_due(last, 0));  // first call always; stored as 1
  EXPECT_EQ(last.load(), 1u);
  EXPECT_FALSE(progress_due(last, 250));
  EXPECT_TRUE(progress_due(last, 251));
  EXPECT_FALSE(progress_due(last, 500));
  EXPECT_TRUE(progress_due(last, 501));
}

TEST(NodeEvents, PublishedEventsCarryTheNodeIdentityAndMaskedTexts) {
  // The secret must be remembered before the events are emitted, because masking happens on the
  // way to the bus.
  remember_secret_value("pa55-node");
  NodeIdentity node{"run-ne", "lane", "n1", "Reader"};
  std::uint64_t cursor = event_bus_read(0).cursor;
  emit_node_started(node);
  emit_node_progress(node, 1, 2, 3, std::nan(""));
  emit_node_progress(node, 4, 5, 6, 1.0);  // inside the window: dropped
  emit_node_failed(node, "auth pa55-node");
  emit_node_log(node, "Reader", "warn", 7, "retry with pa55-node", "panel");
  emit_connection_error(node, "db", "pa55-node refused");
  emit_node_output_stats(node, {{"output", 4}, {"reject", 1}});
  BusReadResult r = event_bus_read(cursor);
  // Seven emit calls give six events, since the second progress falls inside the throttle window.
  // The indexes below rely on that.
  ASSERT_EQ(r.events.size(), 6u);
  EXPECT_EQ(event_to_json(r.events[0].event),
            R"({"type":"NodeStarted","payload":{"run_id":"run-ne","lane_id":"lane","node_id":"n1","label":"Reader"}})");
  EXPECT_EQ(std::get<NodeProgress>(r.events[1].event).rows_in, 1u);
  EXPECT_EQ(std::get<NodeFailed>(r.events[2].event).error, "auth ***");
  EXPECT_EQ(std::get<NodeLog>(r.events[3].event).message, "retry with ***");
  EXPECT_EQ(std::get<NodeLog>(r.events[3].event).row_num, 7u);
  EXPECT_EQ(std::get<ConnectionError>(r.events[4].event).error, "*** refused");
  EXPECT_EQ(std::get<NodeOutputStats>(r.events[5].event).counts.at("reject"), 1u);
}

TEST(NodeEvents, StatsJsonAndRuleRecords) {
  std::string out;
  write_node_stats_json(NodeStats{10, 9, 1, 35, "bad \"x\""}, out);
  EXPECT_EQ(out, R"({"rows_in":10,"rows_out":9,"rows_rejected":1,"elapsed_ms":35,"error":"bad \"x\""})");
  // The middle number is the action code: 0 becomes reject, 1 warn and 2 error.
  EXPECT_EQ(rule_stats_records({{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}}),
            (std::vector<RuleStat>{{"a", "reject", 1}, {"b", "warn", 2}, {"c", "error", 3}}));
}

TEST(NodeRetryPolicy, ReadsTextSettingsOnlyForRetryModes) {
  auto adv = [](const char* a) { return Json{{"advanced", Json::parse(a)}}; };
  // The policy holds the retry count, then the delay in seconds. The text " +3 " reads as 3, while
  // the unreadable delay "x" falls back to 5.
  EXPECT_EQ(node_retry_policy(adv(R"({"onError":"retry_catch","retryCount":" +3 ","retryDelaySec":"x"})"), Json()),
            (RetryPolicy{3, 5}));
  // The count is a JSON number here, not text, so it reads as 0; the delay given as text is
  // accepted.
  EXPECT_EQ(node_retry_policy(adv(R"({"onError":"retry_handler","retryCount":3,"retryDelaySec":"7"})"), Json()),
            (RetryPolicy{0, 7}));
  // Modes without retry, or with a different case, give no policy at all, which differs from a
  // policy with zero retries.
  EXPECT_EQ(node_retry_policy(adv(R"({"onError":"catch"})"), Json()), std::nullopt);
  EXPECT_EQ(node_retry_policy(adv(R"({"onError":"Retry_catch"})"), Json()), std::nullopt);
  // When the spec has its own config, that wins over the settings passed first: the count is 1,
  // not 9.
  Json spec{{"config", adv(R"({"onError":"retry_catch","retryCount":"1"})")}};
  EXPECT_EQ(node_retry_policy(adv(R"({"onError":"retry_catch","retryCount":"9"})"), spec), (RetryPolicy{1, 5}));
}

TEST(NodeTexts, ErrorTextsNameTheNode) {
  EXPECT_EQ(dir_watcher_error_text("w1", "bad path").error(), "dir_watcher w1: bad path");
  EXPECT_EQ(empty_object_text(), "{}");
  EXPECT_EQ(dir_watcher_watcher_error("W", "c"), "dir_watcher W: watcher: c");
  EXPECT_EQ(dir_watcher_watch_error("W", "/in", "c"), "dir_watcher W: watch '/in': c");
  EXPECT_EQ(source_kafka_http_error("K", "c"), "source_kafka K: client HTTP \xE2\x80\x94 c");
  EXPECT_EQ(smtp_relay_error("c"), "SMTP relay error: c");
  EXPECT_EQ(tls_error_text("c"), "TLS error: c");
  EXPECT_EQ(sink_file_error("F", "c"), "sink_file F: c");
  EXPECT_EQ(source_db_error("D", "c"), "source_db D: c");
}

TEST(NodeTexts, UnionMainInputAndFtpContentMode) {
  InputPorts inputs;
  inputs.emplace("input_main", closed_input());
  inputs.emplace("input", closed_input());
  // The chosen port is moved out of the map, and input_main is preferred over input.
  ASSERT_TRUE(main_input_or(inputs, "U").has_value());
  EXPECT_FALSE(inputs.contains("input_main"));
  InputPorts other;
  other.emplace("input_2", closed_input());
  // Without input_main, input_2 is accepted and taken. That empties the map, so the same call
  // fails the second time.
  ASSERT_TRUE(main_input_or(other, "U").has_value());
  EXPECT_EQ(main_input_or(other, "U").error(), "union U: no connected flow");

  EXPECT_EQ(name_or_rows(Json::parse(R"({"writeMode":"raw_field"})")), "raw_field");
  EXPECT_EQ(name_or_rows(Json::parse(R"({"writeMode":"append"})")), "rows");
  // writeMode2 takes precedence over writeMode when both are present.
  EXPECT_EQ(name_or_rows(Json::parse(R"({"writeMode2":"raw_field","writeMode":"rows"})")), "raw_field");
  // The limit counts bytes, but a character is not split. The last character takes two bytes, so a
  // limit of 3 falls in its middle and the cut moves back to 2.
  EXPECT_EQ(text_prefix_bytes("ab\xC3\xA8", 3), "ab");
  EXPECT_EQ(text_prefix_bytes("abc", 10), "abc");
}

}  // namespace
}  // namespace kx
