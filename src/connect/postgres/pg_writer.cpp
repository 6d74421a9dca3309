/*
 * Adapts PostgreSQL connections to the shared row writer, which gets a target object and options
 * and calls back to run single rows or bulk loads. One target leases a connection from the pool
 * for each call; the other stays on a connection the caller holds and wraps its work in
 * savepoints. Bulk loads go through COPY and report false when a value does not qualify, leaving
 * nothing stored. The entry functions at the end differ in target, savepoint use and writer
 * options.
 */
#include "connect/writes/row_writers.hpp"

#include <fmt/format.h>

#include "connect/postgres/pg_copy.hpp"
#include "connect/writes/row_writer.hpp"

namespace kx {
namespace {

// Runs a row statement on `conn`; a RETURNING statement must bring back exactly one row.
std::expected<std::optional<Json>, StatementFailure> run_on(PgConnection& conn, const RowStatement& st,
                                                            const std::vector<BindValue>& values) {
  auto res = conn.exec_params(st.sql, values);
  if (!res) return std::unexpected(StatementFailure{res.error()});
  // Without RETURNING there is no key to report, so success is an empty optional.
  if (!st.returning) return std::nullopt;
  int rows = PQntuples(res->get());
  // Checked before the key is read, because row 0 and column 0 must exist.
  if (rows != 1 || PQnfields(res->get()) < 1)
    return std::unexpected(StatementFailure{fmt::format("the RETURNING statement gave {} rows instead of one", rows)});
  return pg_key_value_to_json(res->get(), 0, 0);
}

// The rows through COPY when every value is stored as its INSERT would store it; false
// when one is not (the rows go as statements).
std::expected<bool, StatementFailure> copy_rows(PgConnection& conn, const WriteShape& shape,
                                                const std::vector<const std::vector<RowEntry>*>& rows) {
  // The first row fixes the column list for the whole load, so `rows` must not be empty and the
  // other rows must hold the same columns in the same order: `types[i]` is looked up by position
  // alone.
  const auto& first = *rows.front();
  constexpr std::size_t kPiece = 256 * 1024;
  auto loaded = pg_copy_in(conn, column_types_query(shape, first), copy_statement(shape, first),
                           [&](const std::vector<Oid>& types, std::string& data, const PgCopySend& send) {
                             // One type is needed for each field; any other count abandons the
                             // COPY before a row is written.
                             if (types.size() != first.size()) return false;
                             // The extra 4096 bytes leave room for the row that crosses the
                             // threshold, so the buffer seldom has to grow.
                             data.reserve(kPiece + 4096);
                             for (const auto* row : rows) {
                               for (std::size_t i = 0; i < row->size(); ++i) {
                                 if (i) data += '\t';
                                 // Rows already sent do not matter here: returning false abandons
                                 // the whole COPY, so the caller can send all rows again as
                                 // statements without duplicates.
                                 if (!pg_copy_append_json(data, *(*row)[i].second, types[i])) return false;
                               }
                               data += '\n';
                               // Tested only after a complete row, so a piece can exceed 256 KiB
                               // by part of a row. What remains below the threshold at the end
                               // stays in `data` for `pg_copy_in` to send.
                               if (data.size() >= kPiece) send(data);
                             }
                             return true;
                           });
  if (!loaded) return std::unexpected(StatementFailure{loaded.error()});
  return *loaded;
}

// Holds a lease only for the length of a call, so consecutive rows may run on different
// connections and must not rely on a shared transaction.
class PgPoolTarget : public PooledTarget<PgPool> {
public:
  using PooledTarget::PooledTarget;

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values, bool) override {
    auto lease = acquire_row();
    if (!lease) return std::unexpected(lease.error());
    return cancellable(stop_, **lease, [&] { return run_on(**lease, st, values); });
  }

  std::expected<bool, StatementFailure> run_bulk(const WriteShape& shape,
                                                 const std::vector<const std::vector<RowEntry>*>& rows) override {
    auto lease = acquire_row();
    if (!lease) return std::unexpected(lease.error());
    return cancellable(stop_, **lease, [&] { return copy_rows(**lease, shape, rows); });
  }
};

// Works on a connection whose transaction the caller has already opened, since SAVEPOINT is
// refused outside one. `savepoints_` governs single rows only.
class PgSavepointTarget : public HeldTarget<PgConnection> {
public:
  PgSavepointTarget(PgConnection& conn, bool savepoints, std::stop_token stop)
      : HeldTarget(conn, std::move(stop)), savepoints_(savepoints) {}

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values, bool) override {
    // Savepoint statements run outside `cancellable`, so a stop aimed at the row does not also cut
    // off the statement that closes its savepoint.
    auto step = [&](std::string_view sql) -> std::expected<void, StatementFailure> {
      if (auto ok = pg_exec_step(conn_, sql); !ok) return std::unexpected(StatementFailure{ok.error(), false});
      return {};
    };
    // PostgreSQL refuses further statements in a transaction after an error. The savepoint
    // confines a failed row, so the rows before it survive and later ones can still run.
    if (savepoints_)
      if (auto ok = step("SAVEPOINT kx_row"); !ok) return std::unexpected(ok.error());
    auto done = cancellable(stop_, conn_, [&] { return run_on(conn_, st, values); });
    if (savepoints_) {
      // If closing the savepoint fails, that error replaces the row's own outcome, because the
      // state of the transaction is then in doubt.
      if (auto ok = step(done ? "RELEASE SAVEPOINT kx_row" : "ROLLBACK TO SAVEPOINT kx_row"); !ok)
        return std::unexpected(ok.error());
    }
    return done;
  }

  // Always under a savepoint of its own: a refused load leaves the transaction usable for
  // the rows sent one by one after it.
  std::expected<bool, StatementFailure> run_bulk(const WriteShape& shape,
                                                 const std::vector<const std::vector<RowEntry>*>& rows) override {
    if (auto ok = pg_exec_step(conn_, "SAVEPOINT kx_rows"); !ok) return std::unexpected(StatementFailure{ok.error(), false});
    auto done = cancellable(stop_, conn_, [&] { return copy_rows(conn_, shape, rows); });
    // An abandoned load (`done` holding false) is rolled back just like a failed one; only a
    // stored load is released.
    const char* end = done && *done ? "RELEASE SAVEPOINT kx_rows" : "ROLLBACK TO SAVEPOINT kx_rows";
    if (auto ok = pg_exec_step(conn_, end); !ok) return std::unexpected(StatementFailure{ok.error(), false});
    return done;
  }

private:
  bool savepoints_;
};

}  // namespace

// Puts the statement into the error text, for example "SAVEPOINT kx_row failed: ..." followed by
// the server's message.
std::expected<void, std::string> pg_exec_step(PgConnection& conn, std::string_view sql) {
  if (auto ok = conn.exec(sql); !ok) return std::unexpected(fmt::format("{} failed: {}", sql, ok.error()));
  return {};
}

std::expected<DbWriteResult, std::string> pg_write_rows(WriteClock::time_point start,
                                                        const std::shared_ptr<PgPool>& pool,
                                                        const DbWriteRequest& request, std::stop_token stop) {
  PgPoolTarget target(pool, stop);
  return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::postgresql, .bulk = true}, stop);
}

std::expected<DbWriteResult, std::string> pg_write_rows_savepoint(WriteClock::time_point start, PgConnection& conn,
                                                                  const DbWriteRequest& request, std::stop_token stop) {
  // With "stop" no later row has to run after a failure, so the savepoint for each row, two extra
  // statements, is left out.
  PgSavepointTarget target(conn, request.on_constraint_error != "stop", stop);
  return write_rows(start, target, request, WriterOptions{.dialect = SqlDialect::postgresql, .scripts = false, .multi_row = false, .bulk = true}, stop);
}

std::expected<DbWriteResult, std::string> pg_tx_write_rows(WriteClock::time_point start, PgConnection& conn,
                                                           const DbWriteRequest& request, std::stop_token stop) {
  PgSavepointTarget target(conn, request.on_constraint_error != "stop", stop);
  // Unlike the function above, this one leaves `bulk` and `scripts` at the defaults of
  // WriterOptions.
  WriterOptions options{.dialect = SqlDialect::postgresql, .multi_row = false, .row_error_label = kTxRowErrorLabel,
                        .key_defaults_to_id = true};
  return write_rows(start, target, request, options, stop);
}

std::expected<DbWriteResult, std::string> pg_write_rows_committed(WriteClock::time_point start,
                                                                  const std::shared_ptr<PgPool>& pool,
                                                                  const DbWriteRequest& request,
                                                                  const std::vector<ChunkStatement>& after,
                                                                  std::stop_token stop) {
  // One lease covers the rows, the statements in `after` and the COMMIT, as a transaction belongs
  // to a single connection.
  auto lease = pool->acquire(stop);
  if (!lease) return std::unexpected(lease.error());
  PgConnection& conn = **lease;
  return write_in_one_transaction(
      *lease, "BEGIN",
      [&] {
        // Savepoints are on whatever `on_constraint_error` says, so a refused row leaves the
        // transaction able to go on to `after` and COMMIT.
        PgSavepointTarget target(conn, true, stop);
        return write_rows(start, target, request,
                          WriterOptions{.dialect = SqlDialect::postgresql, .scripts = false, .bulk = true}, stop);
      },
      after, [&](const ChunkStatement& st) { return without_result(conn.exec_params(st.sql, st.values)); },
      [&] { return PQtransactionStatus(conn.raw()) == PQTRANS_INTRANS; }, [&] { return pg_exec_kept(conn, "COMMIT"); },
      stop);
}

}  // namespace kx
