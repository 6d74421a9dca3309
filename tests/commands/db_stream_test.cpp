// db_query_stream: row events then exactly one closing event, per dialect.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "commands/db_command_test_util.hpp"
#include "commands/db_requests.hpp"
#include "commands/db_stream.hpp"

namespace kx {
namespace db_stream_test {

using db_cmd_test::kNativeDialects;
using db_cmd_test::fresh_table;
using db_cmd_test::sql;

// Events as the page would receive them, in order.
struct Recorder {
  // Guards `events`: a command may emit from another thread while the test waits or reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Json>> events;

  // The callback captures this recorder by address, so the recorder must stay in place until the
  // last event has arrived. Name and payload are copied, as both are only borrowed for the call.
  EventEmitter emitter() {
    return [this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
      changed.notify_all();
      return true;
    };
  }
  // The condition is tested before the first wait, so an event recorded earlier is found too.
  // After 30 seconds without it the result is false instead of a hang.
  bool wait_for(const std::string& name) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == name; });
    });
  }
};

// `value()` throws on a connection that cannot be read, which ends the test at its cause.
DbStreamRequest stream_request(const Json& conn, const std::string& query, const std::string& id) {
  DbStreamRequest r;
  r.connection = read_json_value<DbConnectionParams>(conn).value();
  r.query = query;
  r.stream_id = id;
  return r;
}

TEST(DbStream, RowsThenOneClosingEvent) {
  TempFolder folder;
  for (const std::string dialect : kNativeDialects) {
    SCOPED_TRACE(dialect);
    KX_DB_CONNECTION_OR_SKIP(conn, dialect, folder);
    fresh_table(conn, "kx_cmd_st", "id INT, v VARCHAR(5)");
    sql(conn, "INSERT INTO kx_cmd_st VALUES (1, 'a'), (2, NULL), (3, 'c')");
    // The first query selects `id` twice: three columns give an object with two keys, the repeated
    // name appearing once in its first position. `done` is a whole payload on success and a
    // fragment of the error text otherwise.
    struct Case {
      const char* query;
      std::vector<std::string> rows;
      const char* done;  // the payload, or the start of its error
    } cases[] = {
        {"SELECT id, v, id AS id FROM kx_cmd_st ORDER BY id",
         {R"({"id":1,"v":"a"})", R"({"id":2,"v":null})", R"({"id":3,"v":"c"})"},
         R"({"rows_read":3,"error":null})"},
        {"SELECT id FROM kx_cmd_st WHERE id > 5", {}, R"({"rows_read":0,"error":null})"},
        {"SELECT nope FROM kx_cmd_st", {}, "row error 1: "},
    };
    for (const Case& c : cases) {
      Recorder rec;
      // Called directly, not through the command, so the events are read without the lock once it
      // returns.
      StreamDone done = db_stream_rows(rec.emitter(), stream_request(conn, c.query, "s-1"));
      // Three rows make four events. The empty result and the failing query make one each, the
      // closing event.
      ASSERT_EQ(rec.events.size(), c.rows.size() + 1);
      for (std::size_t i = 0; i < c.rows.size(); ++i) {
        EXPECT_EQ(rec.events[i].first, "db_stream_row_s-1");
        EXPECT_EQ(rec.events[i].second.dump(), c.rows[i]);
      }
      EXPECT_EQ(rec.events.back().first, "db_stream_done_s-1");
      const Json& payload = rec.events.back().second;
      if (payload["error"].is_null()) {
        EXPECT_EQ(payload.dump(), c.done);
      } else {
        EXPECT_EQ(payload["rows_read"], 0);
        // Searched for anywhere in the text, since the rest of the message depends on the dialect.
        EXPECT_NE(payload["error"].get<std::string>().find(c.done), std::string::npos) << payload.dump();
      }
      EXPECT_EQ(done.rows_read, c.rows.size());
    }
    sql(conn, "DROP TABLE kx_cmd_st");
  }
}

TEST(DbStream, FailuresBeforeTheQueryArriveAsTheClosingEvent) {
  // The dialect name is matched with its case, so 'Postgresql' is unknown. The last case gets as
  // far as connecting, to a port where no server is expected.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"dialect", "Postgresql"}}, "Dialect 'Postgresql' not supported."},
      {Json{{"dialect", "oracle"}, {"dsn", "kx"}}, "Dialect 'oracle' not supported for streaming"},
      {Json{{"dialect", "postgresql"}, {"host", "127.0.0.1"}, {"port", 1}}, "PostgreSQL connection failed: "},
  };
  for (const auto& [conn, error] : cases) {
    Recorder rec;
    // "SELECT 1" never runs; the failure is reported through the same event that ends a normal
    // stream.
    db_stream_rows(rec.emitter(), stream_request(conn, "SELECT 1", "s"));
    ASSERT_EQ(rec.events.size(), 1u) << conn.dump();
    EXPECT_EQ(rec.events[0].first, "db_stream_done_s");
    EXPECT_EQ(rec.events[0].second["rows_read"], 0);
    EXPECT_TRUE(rec.events[0].second["error"].get<std::string>().starts_with(error)) << rec.events[0].second.dump();
  }
}

TEST(DbStream, CommandAnswersNullAndRefusesAStreamIdThePageCannotReceive) {
  TempFolder folder;
  KX_DB_CONNECTION_OR_SKIP(conn, "sqlite", folder);
  Recorder rec;
  // The handle keeps an emitter that points into `rec`, so the test waits for the closing event
  // before `rec` goes out of scope.
  auto app = std::make_shared<AppHandle>();
  app->emit = rec.emitter();
  auto args = [&](const std::string& id) {
    return Json{{"request", {{"connection", conn}, {"query", "SELECT 1 AS one"}, {"stream_id", id}}}};
  };
  // The id becomes part of the event names. A dot is refused in the reply itself, while the colon
  // of "ok:1" below is allowed.
  auto bad = invoke_command("db_query_stream", args("a.b"), app);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "Invalid stream_id 'a.b': use only letters, digits, '-', '/', ':' and '_' (it names the stream's events)");
  auto started = invoke_command("db_query_stream", args("ok:1"), app);
  ASSERT_TRUE(started.has_value()) << started.error();
  // The null reply carries no rows and no count; those arrive only as events.
  EXPECT_EQ(*started, Json(nullptr));
  ASSERT_TRUE(rec.wait_for("db_stream_done_ok:1"));
  // `wait_for` has released the mutex by now, so reading the events needs it again.
  std::lock_guard lock(rec.mutex);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0].second.dump(), R"({"one":1})");
  EXPECT_EQ(rec.events[1].second.dump(), R"({"rows_read":1,"error":null})");
}

}  // namespace db_stream_test
}  // namespace kx
