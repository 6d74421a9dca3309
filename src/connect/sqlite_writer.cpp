#include "connect/row_writers.hpp"

#include "connect/row_writer.hpp"

namespace kx {
namespace {

class SqlitePoolTarget : public RowTarget {
public:
  explicit SqlitePoolTarget(const std::shared_ptr<SqlitePool>& pool) : pool_(pool) {}

  std::expected<void, std::string> run_plain(const std::string& sql) override {
    auto lease = pool_->acquire();
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->exec(sql);
  }

  std::expected<std::optional<Json>, StatementFailure> run_row(const RowStatement& st,
                                                               const std::vector<BindValue>& values,
                                                               bool want_key) override {
    auto lease = pool_->acquire();
    if (!lease) return std::unexpected(StatementFailure{lease.error(), false});
    auto rowid = (*lease)->exec_params(st.sql, values);
    if (!rowid) return std::unexpected(StatementFailure{rowid.error()});
    if (!want_key || *rowid <= 0) return std::nullopt;
    return Json(*rowid);
  }

private:
  std::shared_ptr<SqlitePool> pool_;
};

}  // namespace

std::expected<DbWriteResult, std::string> sqlite_write_rows(WriteClock::time_point start,
                                                            const std::shared_ptr<SqlitePool>& pool,
                                                            const DbWriteRequest& request) {
  SqlitePoolTarget target(pool);
  return write_rows(start, target, request, WriterOptions{SqlDialect::sqlite, true, true, 32766});
}

}  // namespace kx
