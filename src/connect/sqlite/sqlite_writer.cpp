#include "connect/writes/row_writers.hpp"

#include "connect/writes/row_writer.hpp"

namespace kx {
namespace {

class SqlitePoolTarget : public PooledTarget<SqlitePool> {
public:
  using PooledTarget::PooledTarget;

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    auto lease = acquire_row();
    if (!lease) return std::unexpected(lease.error());
    auto rowid = cancellable(stop_, **lease, [&] { return (*lease)->exec_params(st.sql, values); });
    if (!rowid) return std::unexpected(StatementFailure{rowid.error()});
    if (!want_key || *rowid <= 0) return std::nullopt;
    return Json(*rowid);
  }
};

}  // namespace

std::expected<DbWriteResult, std::string> sqlite_write_rows(WriteClock::time_point start,
                                                            const std::shared_ptr<SqlitePool>& pool,
                                                            const DbWriteRequest& request, std::stop_token stop) {
  SqlitePoolTarget target(pool, stop);
  return write_rows(start, target, request, WriterOptions{SqlDialect::sqlite, true, true, 32766}, stop);
}

}  // namespace kx
