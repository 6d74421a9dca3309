/*
 * Runs a query in a background task and reports it through events. `db_query_stream` checks the id
 * and starts the task, which calls `db_stream_rows`; that in turn lets `stream_to_end` do the
 * reading. Each failure comes back as a `StreamDone` value instead of an event, so success and
 * failure share the single place that sends the closing event.
 */
#include "commands/db_stream.hpp"

#include <fmt/format.h>

#include "commands/command_tasks.hpp"
#include "commands/db_command_connection.hpp"
#include "commands/db_statements.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kStreamAcquire = 60;

std::string row_event(const std::string& id) { return "db_stream_row_" + id; }
std::string done_event(const std::string& id) { return "db_stream_done_" + id; }

StreamDone stream_to_end(const EventEmitter& emit, const DbStreamRequest& r) {
  auto address = db_command_address(r.connection);
  if (!address) return {0, address.error()};
  const std::string& dialect = r.connection.dialect;
  if (dialect != "postgresql" && dialect != "mysql" && dialect != "sqlite")
    return {0, fmt::format("Dialect '{}' not supported for streaming", dialect)};
  auto pool = open_command_pool(dialect, address->address, r.timeout.value_or(kStreamAcquire));
  if (!pool) return {0, pool.error()};
  StreamDone done;
  const std::string name = row_event(r.stream_id);
  auto read = for_each_json_row(*pool, r.query, [&](Json&& row) {
    if (emit) emit(name, row);
    ++done.rows_read;
  });
  close_command_pool(*pool);
  // The failing row is the one after those delivered: with 3 rows sent, the text says "row error
  // 4", and a query that fails before its first row says "row error 1".
  if (!read) done.error = fmt::format("{} row error {}: {}", dialect_label(dialect), done.rows_read + 1, read.error());
  return done;
}

}  // namespace

StreamDone db_stream_rows(const EventEmitter& emit, const DbStreamRequest& request) {
  StreamDone done = stream_to_end(emit, request);
  if (emit) {
    Json payload{{"rows_read", done.rows_read}, {"error", done.error ? Json(*done.error) : Json(nullptr)}};
    emit(done_event(request.stream_id), payload);
  }
  return done;
}

namespace cmd {

CommandReply db_query_stream(const AppHandle& app, DbStreamRequest request) {
  if (!valid_event_name(row_event(request.stream_id)))
    return command_error(fmt::format(
        "Invalid stream_id '{}': use only letters, digits, '-', '/', ':' and '_' (it names the stream's events)",
        request.stream_id));
  // The task outlives this call, so it owns a copy of the emitter and the moved request.
  start_command_task([emit = app.emit, request = std::move(request)] { db_stream_rows(emit, request); });
  return Json(nullptr);
}

}  // namespace cmd
}  // namespace kx
