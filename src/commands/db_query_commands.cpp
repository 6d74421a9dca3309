#include "commands/db_query_commands.hpp"

#include <fmt/format.h>

#include "commands/db_command_connection.hpp"
#include "commands/db_statements.hpp"
#include "connect/odbc/odbc_jobs.hpp"
#include "connect/results/described_columns.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx::cmd {
namespace {

constexpr std::uint64_t kQueryAcquire = 30;
constexpr std::uint64_t kDescribeAcquire = 10;

Json column_info_json(const std::vector<DescribedColumn>& columns) {
  Json out = Json::array();
  for (std::size_t i = 0; i < columns.size(); ++i)
    out.push_back(Json{{"name", columns[i].name}, {"db_type", columns[i].type_name},
                       {"nullable", columns[i].nullable}, {"position", i}});
  return out;
}

// Unicode white space at both ends, then every trailing ";".
std::string probe_text(const std::string& query) {
  std::string probe(trim_unicode_white_space(query));
  while (!probe.empty() && probe.back() == ';') probe.pop_back();
  // A "--" comment on the last line would comment out the parenthesis that closes the probe.
  if (probe.substr(probe.rfind('\n') + 1).find("--") != std::string::npos) probe += '\n';
  return probe;
}

}  // namespace

CommandReply db_query(DbQueryRequest request) {
  auto address = db_command_address(request.connection);
  if (!address) return command_error(address.error());
  const std::string& dialect = request.connection.dialect;
  if (is_odbc_dialect(dialect)) {
    auto rows = odbc_job_query(address->address, dialect, request.query, request.timeout, request.max_rows);
    if (!rows) return command_error(rows.error());
    return Json(std::move(*rows));
  }
  auto pool = open_command_pool(dialect, address->address, request.timeout.value_or(kQueryAcquire));
  if (!pool) return command_error(pool.error());
  auto rows = query_json_rows(*pool, request.query, value_to_json_tagged);
  close_command_pool(*pool);
  if (!rows) return command_error(fmt::format("{} query failed: {}", dialect_label(dialect), rows.error()));
  return Json(std::move(*rows));
}

CommandReply db_infer_schema(DbQueryRequest request) {
  auto address = db_command_address(request.connection);
  if (!address) return command_error(address.error());
  const std::string& dialect = request.connection.dialect;
  const std::string probe = probe_text(request.query);
  if (is_odbc_dialect(dialect)) {
    auto columns = odbc_job_infer_columns(address->address, dialect, probe);
    if (!columns) return command_error(columns.error());
    std::vector<DescribedColumn> described;
    for (auto& c : *columns) described.push_back({std::move(c.name), std::move(c.type_name), c.nullable});
    return column_info_json(described);
  }
  auto pool = open_command_pool(dialect, address->address, kDescribeAcquire);
  if (!pool) return command_error(pool.error());
  auto columns = describe_query(*pool, fmt::format("SELECT * FROM ({}) AS __probe__ LIMIT 0", probe));
  close_command_pool(*pool);
  if (!columns) return command_error(fmt::format("{} describe failed: {}", dialect_label(dialect), columns.error()));
  return column_info_json(*columns);
}

}  // namespace kx::cmd
