/*
 * Tests for the messages and rows that nodes produce: failure events, filled log templates, HTTP
 * and mail result rows, database error texts and identifier quoting, plus a few shared helpers.
 * Tests that publish take a bus cursor first, run the routine, and then read just the events that
 * followed. The row tests also check column order, since a row carries its schema along with its
 * values.
 */
#include "engine/exec/node_messages.hpp"

#include <gtest/gtest.h>

#include "engine/exec/config_defaults.hpp"
#include "engine/exec/event_bus.hpp"
#include "engine/exec/tree_keys.hpp"

namespace kx {
namespace node_messages_test {

// The run id differs per test; the other identity fields are fixed, and n4 is the node id expected
// in the messages.
NodeContext context_for(std::string run_id) {
  NodeContext ctx;
  ctx.node.run_id = std::move(run_id);
  ctx.node.lane_id = "lane";
  ctx.node.node_id = "n4";
  ctx.node.label = "Label";
  return ctx;
}

// Returns the events published after the cursor, without their bus records, so the cursor must be
// taken before the call under test.
std::vector<EngineEvent> events_since(std::uint64_t cursor) {
  std::vector<EngineEvent> out;
  for (BusRecord& record : event_bus_read(cursor).events) out.push_back(std::move(record.event));
  return out;
}

TEST(NodeMessages, FailureRoutinesPublishTheirText) {
  NodeContext ctx = context_for("run-node-messages-fail");
  // The routines share one signature, so a table of function pointers can drive them.
  // ssh_exec_error passes its text through unchanged, while the others put the node type and id in
  // front. Each one both returns the text and publishes it.
  const std::pair<std::string (*)(const NodeContext&, std::string_view), const char*> cases[] = {
      {source_ftp_error, "source_ftp n4: refused"},
      {dir_watcher_error, "dir_watcher n4: refused"},
      {source_file_error, "source_file n4: refused"},
      {ssh_exec_error, "refused"},
  };
  for (const auto& [routine, text] : cases) {
    const std::uint64_t cursor = event_bus_read(0).cursor;
    EXPECT_EQ(routine(ctx, "refused"), text);
    std::vector<EngineEvent> events = events_since(cursor);
    ASSERT_EQ(events.size(), 1u) << text;
    const auto& failed = std::get<NodeFailed>(events[0]);
    EXPECT_EQ(failed.error, text);
    EXPECT_EQ(failed.node_id, "n4");
    EXPECT_TRUE(ctx.failure_published->load()) << "the lane must not publish it again";
    // The context is reused for the next case, so the flag is cleared; otherwise a routine that
    // failed to set it would go unnoticed.
    ctx.failure_published->store(false);
  }
}

TEST(NodeMessages, LogTemplatePlaceholders) {
  Row row = row_new();
  row_set(row, "id", Value(std::int64_t{7}));
  row_set(row, "empty", Value(Null{}));
  row_set(row, "flag", Value(true));
  row_set(row, "citt\u00e0", Value(std::string("Roma")));
  // A placeholder is replaced by the exact field name between braces. A missing or null field
  // gives empty text, while "{ id }" with spaces, "{}" and an unclosed brace stay as written. In
  // "{}{{id}}" the inner {id} becomes 7 and the outer braces remain, giving "{}{7}".
  const std::pair<const char*, const char*> cases[] = {
      {"order {id} for {customer}.", "order 7 for ."},
      {"{ id } and {id}", "{ id } and 7"},
      {"[{empty}] [{flag}]", "[] [true]"},
      {"{citt\u00e0}", "Roma"},
      {"{}{{id}}", "{}{7}"},
      {"{id", "{id"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fill_log_template(text, row), expected) << text;
  // A field the row does not have gives no value here, though the template prints it as empty
  // text.
  EXPECT_FALSE(log_template_field(row, "customer").has_value());
}

TEST(NodeMessages, HttpResponseFieldsReplaceOrAppend) {
  Row row = row_new();
  row_set(row, "latency_ms", Value(std::string("old")));
  row_set(row, "id", Value(std::int64_t{1}));
  // The existing latency_ms keeps its first place while its text "old" is replaced by the integer
  // 35. The fields the row lacks are appended after id.
  http_response_row(HttpResponseInfo{201, "application/json", 35, Json{{"x-a", "1"}}}, row);
  EXPECT_EQ(row.schema->columns,
            (std::vector<std::string>{"latency_ms", "id", "status_code", "content_type", "headers"}));
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "latency_ms")), 35);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "status_code")), 201);
  EXPECT_EQ(std::get<Json>(*row_get(row, "headers")), (Json{{"x-a", "1"}}));
}

TEST(NodeMessages, MailSummaryRow) {
  using namespace std::chrono;
  // A whole second prints without a fraction; the 250 ms added further down print as .250.
  const auto whole = sys_days{2026y / January / 2} + hours(3) + minutes(4) + seconds(5);
  Row row = mail_summary_row("smtp", 4, 1, whole);
  EXPECT_EQ(row.schema->columns, (std::vector<std::string>{"_mail_sent", "_mail_errors", "provider", "completed_at"}));
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "_mail_sent")), 4);
  EXPECT_EQ(std::get<std::int64_t>(*row_get(row, "_mail_errors")), 1);
  EXPECT_EQ(std::get<std::string>(*row_get(row, "provider")), "smtp");
  EXPECT_EQ(std::get<std::string>(*row_get(row, "completed_at")), "2026-01-02T03:04:05+00:00");
  // Adding milliseconds changes the time point's type, so it is cast back to the system clock's
  // own duration.
  const Row millis = mail_summary_row("smtp", 0, 0, time_point_cast<system_clock::duration>(whole + milliseconds(250)));
  EXPECT_EQ(std::get<std::string>(*row_get(millis, "completed_at")), "2026-01-02T03:04:05.250+00:00");
}

TEST(NodeMessages, PushdownSkippedLine) {
  NodeContext ctx = context_for("run-node-messages-pushdown");
  const std::uint64_t cursor = event_bus_read(0).cursor;
  log_pushdown_skipped(ctx, "condition 'amount'", "function not supported");
  std::vector<EngineEvent> events = events_since(cursor);
  // One call gives exactly one line. It is logged as info, because the condition still runs in the
  // engine and the result does not depend on the pushdown.
  ASSERT_EQ(events.size(), 1u);
  const auto& log = std::get<NodeLog>(events[0]);
  EXPECT_EQ(log.message,
            "condition 'amount' not pushed into the query: function not supported \u2014 it runs in the engine as usual");
  EXPECT_EQ(log.level, "info");
  EXPECT_EQ(log.target, "panel");
  EXPECT_EQ(log.row_num, 0u);
}

TEST(NodeMessages, DatabaseErrorTexts) {
  // Detail and hint are trimmed, and one that is blank is left out, so the three spaces add
  // nothing here.
  EXPECT_EQ(db_error_text(DbErrorInfo{true, "duplicate key", std::string("   "), std::string(" drop it ")}),
            "error returned from database: duplicate key (hint: drop it)");
  EXPECT_EQ(db_error_text(DbErrorInfo{true, "bad", std::string(" Key (id)=(1) "), std::nullopt}),
            "error returned from database: bad \u2014 Key (id)=(1)");
  // When the error did not come from the database, the message stands alone and detail and hint
  // are ignored.
  EXPECT_EQ(db_error_text(DbErrorInfo{false, "connection refused", std::string("d"), std::string("h")}),
            "connection refused");
}

TEST(NodeMessages, MysqlIdentifierQuoting) {
  EXPECT_EQ(quote_mysql_identifier("order"), "`order`");
  // A backtick inside the name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(quote_mysql_identifier("a`b"), "`a``b`");
}

TEST(SharedHelpers, CountTreeKeysOverTheWholeTree) {
  TreeNode leaf1;
  leaf1.key = "name";
  TreeNode leaf2;
  leaf2.key = "name";
  TreeNode keyless;  // counts nothing itself, but its children count
  // Children are copied into their parent, so the tree is built from the leaves up; a later change
  // to leaf2 would not show.
  keyless.children = {leaf2};
  TreeNode parent;
  parent.key = "items";
  parent.children = {leaf1, keyless};
  TreeNode top;
  top.key = "name";
  // Counting adds to what the map already holds: items goes from 5 to 6. The key name is found
  // three times, at the top, in leaf1 and in leaf2 below the keyless node.
  std::map<std::string, std::uint32_t> counts{{"items", 5}};
  count_tree_keys({top, parent}, counts);
  EXPECT_EQ(counts, (std::map<std::string, std::uint32_t>{{"items", 6}, {"name", 3}}));
}

TEST(SharedHelpers, DefaultTexts) {
  EXPECT_EQ(default_none(), "none");
  EXPECT_EQ(default_null(), "null");
}

}  // namespace
}  // namespace kx
