/*
 * Turns result rows from PostgreSQL, MySQL and SQLite into JSON objects keyed by column name, and
 * reads a few catalogue results into small structs. PostgreSQL rows are read from a result already
 * in memory, while the MySQL and SQLite readers advance the statement themselves until it ends or
 * fails. Since objects are keyed by name, two columns sharing a name leave one entry, normally the
 * later value.
 */
#include "connect/results/query_result_rows.hpp"

#include <fmt/format.h>

#include "connect/sql/bytes_text_value.hpp"
#include "connect/results/described_columns.hpp"
#include "connect/mysql/mysql_fetch.hpp"
#include "connect/postgres/pg_column_value.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

// Chooses by the type of the stored value, not the declared column type, because SQLite lets these
// differ from row to row.
Json sqlite_cell(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, i);
    // The length is passed explicitly, so text with embedded zero bytes is kept whole.
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      // SQLite returns a null pointer for a zero-length blob, which is read here as empty bytes.
      return value_to_json(bytes_to_text_value(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))));
    }
    default: return nullptr;
  }
}

// The match is exact, including case; -1 means no such column.
int column_named(sqlite3_stmt* stmt, std::string_view name) {
  for (int i = 0; i < sqlite3_column_count(stmt); ++i)
    if (name == sqlite3_column_name(stmt, i)) return i;
  return -1;
}

}  // namespace

std::expected<std::vector<Json>, std::string> pg_rows_to_json(PGconn* conn, PgTypeNames& names,
                                                              const PGresult* result, ValueToJson to_json) {
  // Type names come first because decoding depends on them. An unknown type is queried on `conn`,
  // so the connection must be idle although `result` is still being read.
  auto columns = pg_described_columns(conn, names, result);
  if (!columns) return std::unexpected(columns.error());
  std::vector<Json> out;
  for (int row = 0; row < PQntuples(result); ++row) {
    Json obj = Json::object();
    for (int c = 0; c < PQnfields(result); ++c) {
      // An empty optional stands for NULL, which keeps it apart from an empty string.
      std::optional<std::string_view> cell;
      if (!PQgetisnull(result, row, c))
        cell.emplace(PQgetvalue(result, row, c), static_cast<std::size_t>(PQgetlength(result, row, c)));
      const std::string& type = (*columns)[static_cast<std::size_t>(c)].type_name;
      // Format 1 is binary. Text cells take the decoder that reports no error, while a binary cell
      // that cannot be decoded fails the whole call.
      if (PQfformat(result, c) != 1) {
        obj[PQfname(result, c)] = to_json(pg_text_column_value(type, cell));
        continue;
      }
      auto value = pg_column_value(type, cell);
      // Rows are numbered from 1 in the message, so index 0 reads "row 1".
      if (!value) return std::unexpected(fmt::format("row {}, column '{}': {}", row + 1, PQfname(result, c), value.error()));
      obj[PQfname(result, c)] = to_json(*value);
    }
    out.push_back(std::move(obj));
  }
  return out;
}

std::expected<std::vector<Json>, std::string> mysql_rows_to_json(MYSQL_STMT* stmt) {
  MysqlFetch fetch;
  // Binding has to come before the first fetch, since each fetch fills the buffers held in
  // `fetch`.
  if (auto bound = mysql_fetch_bind(stmt, fetch); !bound) return std::unexpected(bound.error());
  std::vector<Json> out;
  for (;;) {
    auto got = mysql_fetch_next(stmt, fetch);
    if (!got) return std::unexpected(got.error());
    // A fetch that succeeds but holds false marks the end of the rows.
    if (!*got) break;
    out.push_back(mysql_fetched_row_json(fetch));
  }
  return out;
}

std::expected<std::vector<Json>, std::string> sqlite_rows_to_json(sqlite3_stmt* stmt) {
  std::vector<Json> out;
  for (int rc; (rc = sqlite3_step(stmt)) != SQLITE_DONE;) {
    // Anything but a row or the end is an error, and the rows gathered so far are dropped. The
    // statement is not reset here.
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(stmt))));
    out.push_back(sqlite_row_to_json(stmt));
  }
  return out;
}

Json mysql_fetched_row_json(const MysqlFetch& fetch, ValueToJson to_json) {
  Json obj = Json::object();
  for (const MysqlFetchColumn& c : fetch.columns) obj[c.name] = to_json(mysql_fetched_value(c));
  return obj;
}

// The statement must stand on a row, that is, its last sqlite3_step returned SQLITE_ROW.
Json sqlite_row_to_json(sqlite3_stmt* stmt) {
  Json obj = Json::object();
  for (int i = 0; i < sqlite3_column_count(stmt); ++i) obj[sqlite3_column_name(stmt, i)] = sqlite_cell(stmt, i);
  return obj;
}

std::expected<std::vector<IndexColumn>, std::string> read_seqno_name_rows(sqlite3_stmt* stmt) {
  std::vector<IndexColumn> out;
  const int seqno = column_named(stmt, "seqno"), name = column_named(stmt, "name");
  for (int rc; (rc = sqlite3_step(stmt)) != SQLITE_DONE;) {
    if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(sqlite3_db_handle(stmt))));
    IndexColumn c;
    // A missing column or a value of another type leaves the field at its default instead of
    // failing.
    if (seqno >= 0 && sqlite3_column_type(stmt, seqno) == SQLITE_INTEGER) c.seqno = sqlite3_column_int64(stmt, seqno);
    if (name >= 0 && sqlite3_column_type(stmt, name) == SQLITE_TEXT)
      c.name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, name));
    out.push_back(std::move(c));
  }
  return out;
}

// Splits the text form of a one-dimensional array. For {a,"b,c",NULL} the braces go first, then
// the items are a, then b,c (the quoted comma does not split), then an empty string for NULL. Text
// without both braces gives no elements.
std::vector<std::string> pg_text_array_elements(std::string_view s) {
  std::vector<std::string> out;
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return out;
  s = s.substr(1, s.size() - 2);
  if (s.empty()) return out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::string item;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the item.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        item += s[i];
      }
      ++i;  // closing quote
    } else {
      std::size_t end = s.find(',', i);
      if (end == std::string_view::npos) end = s.size();
      item = std::string(s.substr(i, end - i));
      // Only the unquoted word means NULL; a quoted "NULL" took the other branch and stays text.
      if (item == "NULL") item.clear();
      i = end;
    }
    out.push_back(std::move(item));
    ++i;  // the comma
  }
  return out;
}

std::vector<ConstraintInfo> constraint_info_rows(const PGresult* r) {
  std::vector<ConstraintInfo> out;
  // PQfnumber gives -1 for a column the result lacks, and the matching field then keeps its
  // default.
  const int name = PQfnumber(r, "name"), type = PQfnumber(r, "constraint_type"), cols = PQfnumber(r, "columns");
  for (int row = 0; row < PQntuples(r); ++row) {
    ConstraintInfo c;
    if (name >= 0) c.name = PQgetvalue(r, row, name);
    if (type >= 0) c.constraint_type = PQgetvalue(r, row, type);
    // NULL is tested first, so a constraint without columns keeps an empty list.
    if (cols >= 0 && !PQgetisnull(r, row, cols)) c.columns = pg_text_array_elements(PQgetvalue(r, row, cols));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kx
