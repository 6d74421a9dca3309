/*
 * Streams a prepared query's rows from a non-blocking libpq loop into the node's output, and can
 * describe a query's columns without running it. The reader waits on the socket, takes one result
 * at a time, decodes it into a row and collects rows in a pending batch that is flushed when libpq
 * has nothing more buffered or the batch is full. A failure is remembered rather than returned at
 * once, so that the rows before it go out and the remaining results are read off the connection. A
 * stop or a lost receiver leaves the loop early instead.
 */
#include "nodes/db/read_rows_postgres.hpp"

#include <poll.h>

#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "connect/postgres/pg_column_value.hpp"
#include "nodes/db/lane_lock_watch.hpp"
#include "connect/postgres/pg_type_names.hpp"

namespace kx {
namespace {

constexpr std::size_t kRowBatch = 64;

// Parallel arrays: index 0 describes $1. The pointers in values borrow from texts, so texts must
// stay unchanged and alive until the query is sent; a null pointer means SQL NULL.
struct PgParams {
  std::vector<Oid> types;
  std::vector<std::string> texts;
  std::vector<const char*> values;
};

PgParams pg_params(const std::vector<Value>& binds) {
  PgParams p;
  p.texts.reserve(binds.size());
  for (const Value& v : binds) {
    BindValue b = bind_source_value(v, "postgresql");
    p.types.push_back(pg_bind_type(b));
    p.texts.push_back(pg_bind_text(b));
    p.values.push_back(b.kind == BindKind::null ? nullptr : p.texts.back().c_str());
  }
  // Takes the pointers from the finished texts, keeping null entries null. Returning p may move
  // it, which keeps the vectors' heap storage and so the pointers; a copy of PgParams would still
  // point into the source's texts.
  for (std::size_t i = 0; i < binds.size(); ++i) {
    if (p.values[i]) p.values[i] = p.texts[i].c_str();
  }
  return p;
}

}  // namespace

std::expected<std::vector<DescribedColumn>, std::string> describe_postgres(PgPool& pool, const std::string& sql,
                                                                           const std::vector<Value>& binds,
                                                                           std::stop_token stop) {
  auto lease = pool.acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  return pg_prepare_described(**lease, sql, pg_params(binds).types);
}

std::expected<NodeStats, std::string> read_rows_postgres(PgPool& pool, const std::string& sql,
                                                         const std::vector<Value>& binds, SourceReadRun& run) {
  auto row_error = [&](std::string_view text) {
    return fmt::format("PostgreSQL row error {}: {}", run.rows + 1, text);
  };
  auto lease = pool.acquire(run.ctx.cancel);
  if (!lease) return std::unexpected(row_error(lease.error()));
  PgConnection& conn = **lease;
  PGconn* pg = conn.raw();
  // A wait on a table that a transaction of this lane holds would last until the lane ends.
  LaneLockWatch watch(run.ctx.transactions, pool, conn, run.ctx.node.node_id);
  // If the lock watch has a verdict, it replaces the given text, as the server's message would be
  // just the consequence of the lock wait.
  auto failed = [&watch](std::string text) { return std::unexpected(watch.verdict().value_or(std::move(text))); };
  const PgParams params = pg_params(binds);
  auto columns = pg_prepare_described(conn, sql, params.types);
  if (!columns) return failed(row_error(columns.error()));
  // libpq takes one result format for the whole query, so a single column the binary decoder
  // cannot read switches all columns to text.
  bool binary = true;
  for (const auto& c : *columns) binary = binary && pg_binary_decodable(c.type_name);
  auto decode = [binary](std::string_view type, std::optional<std::string_view> cell) {
    return binary ? pg_column_value(type, cell) : std::expected<Value, std::string>(pg_text_column_value(type, cell));
  };

  // The empty name runs the unnamed statement prepared above, so nothing else may prepare an
  // unnamed one on this connection in between. Null lengths and formats mean the parameters are
  // null-terminated text. Single-row mode has to be set directly after sending, before a result is
  // fetched.
  if (!PQsendQueryPrepared(pg, "", static_cast<int>(params.values.size()), params.values.data(), nullptr, nullptr,
                           binary ? 1 : 0) ||
      !PQsetSingleRowMode(pg)) {
    return std::unexpected(row_error(pg_error_text(nullptr, pg)));
  }
  std::stop_callback on_stop(run.ctx.cancel, [&conn] { conn.cancel(); });  // wakes a wait for the first row
  const auto first_deadline = ArmClock::now() + std::chrono::seconds(run.query_timeout);
  bool first = true;
  bool gone = false;  // downstream stopped reading, or the run was stopped
  std::optional<std::string> failure;
  // Rows already received go out together before the reader waits on the socket again.
  std::vector<Row> pending;
  // Returns whether the output still takes rows. The count is saved before the exchange empties
  // pending, and rows are counted as sent only after the whole batch was accepted.
  auto flush = [&] {
    if (pending.empty() || gone) return !gone;
    const std::size_t n = pending.size();
    gone = send_rows(run.output, std::exchange(pending, {}), run.ctx.cancel) != SendStatus::Sent;
    for (std::size_t i = 0; i < n && !gone; ++i) source_row_sent(run);
    return !gone;
  };
  for (;;) {
    // The first row's wait is bounded by the time-out; later rows wait unbounded.
    while (PQisBusy(pg) && !run.ctx.cancel.stop_requested()) {
      if (!pending.empty()) {
        if (!flush()) break;
        continue;
      }
      // Waits in slices of at most 200 ms so the loop condition sees a stop even on a silent
      // socket. With 50 ms left for the first row the wait is 50; a time-out of 0 sets no
      // deadline.
      int wait_ms = 200;
      if (first && run.query_timeout > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first_deadline - ArmClock::now()).count();
        if (left <= 0) {
          conn.cancel();
          while (PGresult* r = PQgetResult(pg)) PQclear(r);
          return std::unexpected(first_row_timeout_text(run.query_timeout));
        }
        wait_ms = static_cast<int>(std::min<long long>(left, 200));
      }
      pollfd fd{PQsocket(pg), POLLIN, 0};
      poll(&fd, 1, wait_ms);
      if (!PQconsumeInput(pg)) break;
    }
    if (gone || run.ctx.cancel.stop_requested()) break;
    PgResult res(PQgetResult(pg));
    if (!res) break;
    const auto status = PQresultStatus(res.get());
    if (status == PGRES_SINGLE_TUPLE) {
      first = false;
      // After a bad cell the remaining rows are read and dropped, which brings the connection to
      // its idle state.
      if (failure) continue;
      Row row = row_new();
      std::optional<std::string> bad_cell;
      for (std::size_t c = 0; c < columns->size() && !bad_cell; ++c) {
        const int col = static_cast<int>(c);
        // Left empty for SQL NULL, which keeps it distinct from a present value of length 0.
        std::optional<std::string_view> cell;
        if (!PQgetisnull(res.get(), 0, col)) {
          cell.emplace(PQgetvalue(res.get(), 0, col), static_cast<std::size_t>(PQgetlength(res.get(), 0, col)));
        }
        auto value = decode((*columns)[c].type_name, cell);
        if (!value) bad_cell = fmt::format("column '{}': {}", (*columns)[c].name, value.error());
        else row_set(row, (*columns)[c].name, std::move(*value));
      }
      if (bad_cell) {  // the rows before it go out, then the read fails at this row
        // Flushing comes before row_error because the message takes its number from run.rows: with
        // two good rows sent and counted, the bad one is reported as row 3.
        if (!flush()) break;
        failure = row_error(*bad_cell);
        continue;
      }
      pending.push_back(std::move(row));
      if (pending.size() >= kRowBatch && !flush()) break;
    } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      first = false;
    } else if (!failure) {
      if (!flush()) break;
      failure = row_error(pg_error_text(res.get(), pg));
    }
  }
  // Sends the last, partly filled batch; does nothing once the receiver is gone.
  flush();
  if (PQisBusy(pg) || PQtransactionStatus(pg) == PQTRANS_ACTIVE) {
    // Rows still coming: a server blocked on sending may not see a cancel soon, so the
    // connection is closed instead of drained.
    conn.cancel();
    lease->discard();
  }
  if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
  if (failure) return failed(std::move(*failure));
  return source_read_completed(run);
}

}  // namespace kx
