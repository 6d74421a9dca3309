/*
 * Hands a pooled connection to odbc_stream_rows and sends the rows it passes back to the node's
 * output. The row callback answers false on a stop or a refused send, and true once the row is
 * counted.
 */
#include "nodes/db/read_rows_odbc.hpp"

#include <fmt/format.h>

#include "connect/odbc/odbc_statement.hpp"

namespace kx {

std::expected<NodeStats, std::string> read_rows_odbc(const std::shared_ptr<OdbcPool>& pool, const std::string& sql,
                                                     const std::vector<Value>& binds, SourceReadRun& run) {
  auto lease = odbc_with_connection(pool, run.ctx.cancel);
  if (!lease) return std::unexpected(lease.error());
  auto read = odbc_stream_rows(
      **lease, sql, binds, run.query_timeout,
      [&](Row&& row) {
        if (run.ctx.cancel.stop_requested()) return false;
        if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) return false;  // downstream gone
        source_row_sent(run);
        return true;
      },
      run.ctx.cancel);
  if (!read) {
    lease->discard();
    // Cancelling makes the statement fail too, so the stop is tested before the driver's error is
    // reported.
    if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
    return std::unexpected(fmt::format("{} (row {})", read.error(), run.rows + 1));
  }
  return source_read_completed(run);
}

}  // namespace kx
