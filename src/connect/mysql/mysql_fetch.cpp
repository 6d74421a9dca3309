#include "connect/mysql/mysql_fetch.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kx {
namespace {

constexpr std::size_t kInitialBytes = 256;

MysqlCell::Kind cell_kind(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: return MysqlCell::Kind::integer;
    case MYSQL_TYPE_FLOAT: return MysqlCell::Kind::real32;
    case MYSQL_TYPE_DOUBLE: return MysqlCell::Kind::real64;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return MysqlCell::Kind::time;
    default: return MysqlCell::Kind::bytes;
  }
}

void bind_column(MysqlFetchColumn& c, MYSQL_BIND& b) {
  std::memset(&b, 0, sizeof b);
  b.is_null = &c.null;
  b.error = &c.truncated;
  b.length = &c.length;
  switch (c.kind) {
    case MysqlCell::Kind::integer:
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = (c.info.flags & UNSIGNED_FLAG) != 0;
      break;
    case MysqlCell::Kind::real32:
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &c.real32;
      break;
    case MysqlCell::Kind::real64:
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real64;
      break;
    case MysqlCell::Kind::time:
      b.buffer_type = c.info.type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : c.info.type;
      b.buffer = &c.time;
      break;
    default:
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
      break;
  }
}

MysqlCell cell_of(const MysqlFetchColumn& c) {
  MysqlCell cell;
  if (c.null) return cell;
  cell.kind = c.kind;
  cell.integer = c.integer;
  cell.real32 = c.real32;
  cell.real64 = c.real64;
  cell.time = c.time;
  cell.bytes = std::string_view(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
  return cell;
}

}  // namespace

std::expected<void, std::string> mysql_fetch_bind(MYSQL_STMT* stmt, MysqlFetch& fetch) {
  fetch.columns.clear();
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(stmt), &mysql_free_result);
  if (meta) {
    const unsigned count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    fetch.columns.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      MysqlFetchColumn& c = fetch.columns[i];
      c.name = std::string(fields[i].name, fields[i].name_length);
      c.info = mysql_column_info(fields[i]);
      c.type = mysql_type_name(c.info);
      c.kind = cell_kind(c.info.type);
      if (c.kind == MysqlCell::Kind::bytes) c.bytes.resize(kInitialBytes);
    }
  }
  fetch.binds.assign(fetch.columns.size(), MYSQL_BIND{});
  for (std::size_t i = 0; i < fetch.columns.size(); ++i) bind_column(fetch.columns[i], fetch.binds[i]);
  if (!fetch.binds.empty() && mysql_stmt_bind_result(stmt, fetch.binds.data()) != 0)
    return std::unexpected(std::string(mysql_stmt_error(stmt)));
  return {};
}

std::expected<bool, std::string> mysql_fetch_next(MYSQL_STMT* stmt, MysqlFetch& fetch) {
  const int rc = mysql_stmt_fetch(stmt);
  if (rc == MYSQL_NO_DATA) return false;
  if (rc == 1) return std::unexpected(std::string(mysql_stmt_error(stmt)));
  if (rc == MYSQL_DATA_TRUNCATED) {
    bool rebind = false;
    for (std::size_t i = 0; i < fetch.columns.size(); ++i) {
      MysqlFetchColumn& c = fetch.columns[i];
      if (!c.truncated || c.kind != MysqlCell::Kind::bytes || c.length <= c.bytes.size()) continue;
      c.bytes.resize(c.length);
      bind_column(c, fetch.binds[i]);
      if (mysql_stmt_fetch_column(stmt, &fetch.binds[i], static_cast<unsigned>(i), 0) != 0)
        return std::unexpected(std::string(mysql_stmt_error(stmt)));
      rebind = true;
    }
    if (rebind && mysql_stmt_bind_result(stmt, fetch.binds.data()) != 0)
      return std::unexpected(std::string(mysql_stmt_error(stmt)));
  }
  return true;
}

Value mysql_fetched_value(const MysqlFetchColumn& c) { return mysql_column_value(c.type, c.info, cell_of(c)); }

}  // namespace kx
