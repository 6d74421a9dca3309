/*
 * Runs SQL on a connection and brings results back in batches. A statement is allocated, its
 * parameters bound and the SQL executed; the result is then described, buffers are bound to its
 * columns, and fetched batches become rows for a sink that can end the reading. Streaming,
 * querying and key reading share that reader. The driver works on the addresses of parameters,
 * slots and buffers, so those must stay in place while it uses them. A stop request is passed on
 * as SQLCancel.
 */
#include "connect/odbc/odbc_statement.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/odbc/odbc_cell_value.hpp"
#include "connect/odbc/odbc_connection_string.hpp"
#include "connect/odbc/odbc_environment.hpp"
#include "connect/sql/sql_script.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Walks the diagnostic records from 1 until the driver has no more, as the wanted state may stand
// behind others. A state is five characters and a terminator, hence the array of six.
bool has_state(SQLHSTMT h, std::string_view state) {
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR st[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, h, rec, st, &native, nullptr, 0, &len))) return false;
    std::u16string s(reinterpret_cast<const char16_t*>(st), 5);
    if (utf16_to_utf8(s) == state) return true;
  }
}

// Column-wise buffers bound to an executed statement; one batch fetched at a time.
class BatchReader {
public:
  // Call bind once, then next until it gives false. After bind the driver holds the addresses of
  // the buffers and of `fetched_`, so the object must stay where it is.
  BatchReader(SQLHSTMT stmt, std::vector<OdbcColumn> columns) : stmt_(stmt), columns_(std::move(columns)) {}

  std::expected<void, std::string> bind() {
    batch_ = odbc_batch_size(columns_);
    buffers_.resize(columns_.size());
    Row names = row_new();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      auto& b = buffers_[c];
      // Units count char16_t and include the terminator; a column gets one block of units times
      // batch. With 101 units and 50 rows that is 5050, and row 3, counted from 0, starts at 303.
      b.units = odbc_cell_units(odbc_buffer_plan(columns_[c].data_type));
      try {
        b.text.assign(b.units * batch_, u'\0');
        b.ind.assign(batch_, 0);
      } catch (const std::exception& e) {
        return std::unexpected(fmt::format("ODBC buffer for column {}: {}", columns_[c].name, e.what()));
      }
      row_set(names, columns_[c].name, Value(Null{}));
    }
    // Each column's place in the row: a repeated name keeps the first place.
    template_ = std::move(names);
    slot_.resize(columns_.size());
    // Columns id, name, id give the slots 0, 1, 0 and rows of two values. Columns are later copied
    // in order, so the last id supplies the value.
    for (std::size_t c = 0; c < columns_.size(); ++c) slot_[c] = *schema_position(*template_.schema, columns_[c].name);
    SQLSetStmtAttrW(stmt_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(batch_), 0)))
      return std::unexpected(odbc_statement_error("ODBC bind", "SQLSetStmtAttrW", stmt_));
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0)))
      return std::unexpected(odbc_statement_error("ODBC bind", "SQLSetStmtAttrW", stmt_));
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      auto& b = buffers_[c];
      // ODBC numbers columns from 1 and takes the cell length in bytes, two for each unit. The
      // same length is the stride from one row to the next.
      if (!SQL_SUCCEEDED(SQLBindCol(stmt_, static_cast<SQLUSMALLINT>(c + 1), SQL_C_WCHAR, b.text.data(),
                                    static_cast<SQLLEN>(b.units * 2), b.ind.data())))
        return std::unexpected(odbc_statement_error("ODBC bind", "SQLBindCol", stmt_));
    }
    return {};
  }

  // Fetches one batch and hands its rows to `sink`; false when the data ended or the
  // sink stopped.
  std::expected<bool, std::string> next(const OdbcRowSink& sink) {
    fetched_ = 0;
    SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_fetch_error_message(odbc_diag_text("SQLFetch", SQL_HANDLE_STMT, stmt_)));
    // State 01004 says that text was cut to fit its buffer. The batch is refused as a whole, so
    // that no shortened value passes for the real one.
    if (rc == SQL_SUCCESS_WITH_INFO && has_state(stmt_, "01004"))
      return std::unexpected(odbc_fetch_error_message(odbc_diag_text("SQLFetch", SQL_HANDLE_STMT, stmt_)));
    const std::size_t rows = std::min<std::size_t>(fetched_, batch_);
    std::vector<Row> out(rows);
    for (auto& r : out) {
      r.schema = template_.schema;
      r.values.assign(template_.values.size(), Value(Null{}));
    }
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const auto& b = buffers_[c];
      const auto& type = columns_[c].data_type;
      for (std::size_t r = 0; r < rows; ++r) {
        const SQLLEN ind = b.ind[r];
        Value v;
        if (ind == SQL_NULL_DATA) {
          v = Null{};
        } else {
          // `ind` is in bytes: 10 gives 5 units. An unknown or larger length is held to the cell's
          // room without the terminator, so the view cannot reach into the next row.
          std::size_t units = b.units - 1;
          if (ind != SQL_NO_TOTAL) units = std::min<std::size_t>(static_cast<std::size_t>(ind) / 2, units);
          std::u16string_view cell(b.text.data() + r * b.units, units);
          v = odbc_cell_value(type, utf16_to_utf8(cell));
        }
        out[r].values[slot_[c]] = std::move(v);
      }
    }
    // When the sink stops, the rest of this batch is dropped although it has been fetched.
    for (auto& r : out)
      if (!sink(std::move(r))) return false;
    return true;
  }

private:
  // One column's cells for a batch: `text` holds them row after row, `units` apart, and `ind` each
  // cell's byte length or SQL_NULL_DATA.
  struct Buffer {
    std::size_t units = 0;
    std::vector<char16_t> text;
    std::vector<SQLLEN> ind;
  };
  SQLHSTMT stmt_;
  std::vector<OdbcColumn> columns_;
  std::vector<Buffer> buffers_;
  // Maps a result column to its position in the row; repeated names share one.
  std::vector<std::size_t> slot_;
  Row template_;
  std::size_t batch_ = 0;
  SQLULEN fetched_ = 0;
};

// Describes the executed statement's result and reads it; `max_batches` 0: all.
std::expected<std::vector<OdbcColumn>, std::string> read_result(SQLHSTMT stmt, const OdbcRowSink& sink,
                                                                std::size_t max_batches = 0) {
  // A statement without result columns, such as a plain INSERT, returns the empty list without a
  // fetch.
  auto columns = odbc_describe_result(stmt);
  if (!columns || columns->empty()) return columns;
  // The statement keeps pointing into this reader after the return, so callers must not fetch from
  // it again.
  BatchReader reader(stmt, *columns);
  if (auto ok = reader.bind(); !ok) return std::unexpected(ok.error());
  for (std::size_t n = 0; max_batches == 0 || n < max_batches; ++n) {
    auto more = reader.next(sink);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  return columns;
}

// Hands back the statement with its result still open. The time-out is set only when above 0, and
// before the execution so that it applies to it.
std::expected<OdbcStatement, std::string> execute(OdbcConnection& conn, std::string_view sql,
                                                  std::vector<OdbcParam>& params, std::vector<OdbcParamSlot>& slots,
                                                  std::uint64_t timeout, std::stop_token stop) {
  auto st = odbc_alloc_statement(conn);
  if (!st) return st;
  if (timeout > 0)
    SQLSetStmtAttrW(st->raw(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
  if (auto ok = odbc_bind_params(st->raw(), params, slots); !ok) return std::unexpected(ok.error());
  std::u16string text = utf8_to_utf16(sql);
  SQLHSTMT h = st->raw();
  // Declared after `st`, so it is destroyed first: its destructor waits for a cancel running on
  // another thread while the handle is still allocated.
  std::stop_callback cancel(stop, [h] { SQLCancel(h); });
  SQLRETURN rc = SQLExecDirectW(h, sqlw(text), static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return std::unexpected(odbc_statement_error("ODBC query failed", "SQLExecDirectW", h));
  return st;
}

}  // namespace

// Frees its own handle before taking over the other's, and empties the source so that one handle
// is not freed twice.
OdbcStatement& OdbcStatement::operator=(OdbcStatement&& o) noexcept {
  if (this != &o) {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    h_ = o.h_;
    o.h_ = SQL_NULL_HSTMT;
  }
  return *this;
}

// SQLDisconnect frees a connection's statements, so a statement must be dropped before its
// connection is disconnected.
OdbcStatement::~OdbcStatement() {
  if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
}

std::expected<OdbcStatement, std::string> odbc_alloc_statement(OdbcConnection& conn) {
  SQLHSTMT h = SQL_NULL_HSTMT;
  // On failure there is no statement handle to ask, so the diagnostics come from the connection.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn.raw(), &h)))
    return std::unexpected(odbc_error_message("ODBC statement", odbc_diag_text("SQLAllocHandle", SQL_HANDLE_DBC, conn.raw())));
  return OdbcStatement(h);
}

std::expected<void, std::string> odbc_bind_params(SQLHSTMT stmt, std::vector<OdbcParam>& params,
                                                  std::vector<OdbcParamSlot>& slots) {
  // Sized before the first bind, as later growth would move slots whose addresses the driver
  // holds. Integers, doubles and texts are not copied into slots: the driver reads them from
  // `params` itself at execution.
  slots.assign(params.size(), OdbcParamSlot{});
  for (std::size_t i = 0; i < params.size(); ++i) {
    OdbcParam& p = params[i];
    OdbcParamSlot& s = slots[i];
    // These defaults serve the null form: a one-character VARCHAR whose indicator carries the
    // null.
    SQLSMALLINT ctype = SQL_C_CHAR, sqltype = SQL_VARCHAR, digits = 0;
    SQLULEN size = 1;
    SQLPOINTER buf = s.null_text;
    SQLLEN buflen = 1;
    switch (p.form) {
      case OdbcParamForm::null: s.indicator = SQL_NULL_DATA; break;
      case OdbcParamForm::bit:
        s.bit = p.bit ? 1 : 0;
        ctype = SQL_C_BIT, sqltype = SQL_BIT, buf = &s.bit, buflen = 1;
        break;
      case OdbcParamForm::int64:
        ctype = SQL_C_SBIGINT, sqltype = SQL_BIGINT, size = 19, buf = &p.i, buflen = sizeof p.i;
        break;
      case OdbcParamForm::float64:
        ctype = SQL_C_DOUBLE, sqltype = SQL_DOUBLE, size = 15, buf = &p.f, buflen = sizeof p.f;
        break;
      case OdbcParamForm::timestamp:
        s.timestamp = {static_cast<SQLSMALLINT>(p.when.year), static_cast<SQLUSMALLINT>(p.when.month),
                       static_cast<SQLUSMALLINT>(p.when.day),   static_cast<SQLUSMALLINT>(p.when.hour),
                       static_cast<SQLUSMALLINT>(p.when.minute), static_cast<SQLUSMALLINT>(p.when.second),
                       p.when.nanos};
        // The size of 26 characters is 19 for date and time to the second, a point and 6 fraction
        // digits.
        ctype = SQL_C_TYPE_TIMESTAMP, sqltype = SQL_TYPE_TIMESTAMP, size = 26, digits = 6;
        buf = &s.timestamp, buflen = sizeof s.timestamp;
        break;
      case OdbcParamForm::date:
        s.date = {static_cast<SQLSMALLINT>(p.when.year), static_cast<SQLUSMALLINT>(p.when.month),
                  static_cast<SQLUSMALLINT>(p.when.day)};
        ctype = SQL_C_TYPE_DATE, sqltype = SQL_TYPE_DATE, size = 10, buf = &s.date, buflen = sizeof s.date;
        break;
      case OdbcParamForm::wide_text:
      case OdbcParamForm::decimal_text:
        ctype = SQL_C_WCHAR;
        buf = p.text.data();
        // The length is given in bytes through the indicator, not by a terminator: "abc" gives 6,
        // with size 3. An empty text has indicator 0, which keeps it apart from null, and its size
        // is raised to 1.
        buflen = static_cast<SQLLEN>(p.text.size() * 2);
        s.indicator = buflen;
        if (p.form == OdbcParamForm::wide_text) {
          sqltype = SQL_WVARCHAR;
          size = std::max<std::size_t>(p.text.size(), 1);
        } else {
          sqltype = SQL_DECIMAL;
          size = p.precision;
          digits = p.scale;
        }
        break;
    }
    // Fixed-length types need no length here; the indicator only has to differ from the null mark.
    if (p.form != OdbcParamForm::null && p.form != OdbcParamForm::wide_text && p.form != OdbcParamForm::decimal_text)
      s.indicator = 0;
    SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, ctype, sqltype, size,
                                    digits, buf, buflen, &s.indicator);
    if (!SQL_SUCCEEDED(rc))
      return std::unexpected(odbc_error_message("ODBC bind", odbc_diag_text("SQLBindParameter", SQL_HANDLE_STMT, stmt)));
  }
  return {};
}

std::expected<std::vector<OdbcColumn>, std::string> odbc_describe_result(SQLHSTMT stmt) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return std::unexpected(odbc_statement_error("ODBC metadata", "SQLNumResultCols", stmt));
  std::vector<OdbcColumn> out;
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    OdbcColumn col;
    std::u16string name(256, u'\0');
    SQLSMALLINT bytes = 0;
    SQLRETURN rc = SQLColAttributeW(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_NAME, name.data(),
                                    static_cast<SQLSMALLINT>(name.size() * 2), &bytes, nullptr);
    // `bytes` is the length of the full name even when it was cut. A name of 300 units reports 600
    // bytes, which does not fit in 256 units, so a second call is made with 301.
    if (SQL_SUCCEEDED(rc) && static_cast<std::size_t>(bytes) / 2 >= name.size()) {
      name.assign(static_cast<std::size_t>(bytes) / 2 + 1, u'\0');
      rc = SQLColAttributeW(stmt, static_cast<SQLUSMALLINT>(i), SQL_DESC_NAME, name.data(),
                            static_cast<SQLSMALLINT>(name.size() * 2), &bytes, nullptr);
    }
    if (!SQL_SUCCEEDED(rc)) return std::unexpected(odbc_statement_error("ODBC column name", "SQLColAttributeW", stmt));
    name.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(bytes, 0)) / 2, name.size()));
    col.name = utf16_to_utf8(name);
    // Numbered from 0, so an unnamed first column becomes col_0.
    if (col.name.empty()) col.name = fmt::format("col_{}", i - 1);
    SQLSMALLINT type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    SQLWCHAR ignored[256];
    SQLSMALLINT ignored_len = 0;
    if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(i), ignored, 256, &ignored_len, &type, &size,
                                       &digits, &nullable)))
      return std::unexpected(odbc_statement_error("ODBC column type", "SQLDescribeColW", stmt));
    col.data_type = odbc_data_type(type, size, digits);
    // Unknown nullability counts as nullable.
    col.nullable = nullable != SQL_NO_NULLS;
    out.push_back(std::move(col));
  }
  return out;
}

std::expected<std::vector<OdbcColumn>, std::string> odbc_stream_rows(OdbcConnection& conn, std::string_view sql,
                                                                     const std::vector<Value>& values,
                                                                     std::uint64_t timeout, const OdbcRowSink& sink,
                                                                     std::stop_token stop) {
  auto params = values_to_odbc_params(values);
  std::vector<OdbcParamSlot> slots;
  auto st = execute(conn, sql, params, slots, timeout, stop);
  if (!st) return std::unexpected(st.error());
  SQLHSTMT h = st->raw();
  // The callback inside execute ended with that call; this one covers the fetches. A stop that
  // came in between fires at once on registration.
  std::stop_callback cancel(stop, [h] { SQLCancel(h); });
  return read_result(h, sink);
}

std::expected<std::vector<OdbcColumn>, std::string> odbc_query_rows(OdbcConnection& conn, std::string_view sql,
                                                                    const std::vector<Value>& values,
                                                                    std::optional<std::uint64_t> timeout,
                                                                    std::optional<std::size_t> limit,
                                                                    std::vector<Json>& out, ValueToJson to_json) {
  return odbc_stream_rows(conn, sql, values, timeout.value_or(0), [&](Row&& row) {
    // This test matters for a limit of 0 or a list that came in already full. The last one ends
    // the reading on the row that reaches the limit: with 2, the second row returns false and no
    // further batch is fetched.
    if (limit && out.size() >= *limit) return false;
    Json obj = Json::object();
    const auto& names = row.schema->columns;
    for (std::size_t i = 0; i < row.values.size(); ++i) obj[names[i]] = to_json(row.values[i]);
    out.push_back(std::move(obj));
    return !limit || out.size() < *limit;
  });
}

std::expected<std::vector<OdbcColumn>, std::string> odbc_describe_query(OdbcConnection& conn, std::string_view sql) {
  {
    // Scoped so that this statement is freed before the probe runs on the same connection.
    auto st = odbc_alloc_statement(conn);
    if (!st) return std::unexpected(st.error());
    std::u16string text = utf8_to_utf16(sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(st->raw(), sqlw(text), static_cast<SQLINTEGER>(text.size()))))
      return std::unexpected(odbc_statement_error("ODBC prepare", "SQLPrepareW", st->raw()));
    auto columns = odbc_describe_result(st->raw());
    if (!columns) return columns;
    if (!columns->empty()) return columns;
  }
  // A driver that describes nothing before running: the query wrapped so that it yields no
  // row runs instead; the statement itself never runs (it may change data).
  std::vector<OdbcParam> none;
  std::vector<OdbcParamSlot> slots;
  // "SELECT id FROM t" becomes "SELECT * FROM (SELECT id FROM t) kx_probe WHERE 1 = 0". SQL that
  // cannot stand as a subquery ends in the database's error.
  auto st = execute(conn, fmt::format("SELECT * FROM ({}) kx_probe WHERE 1 = 0", sql), none, slots, 0, {});
  if (!st) return std::unexpected(st.error());
  return odbc_describe_result(st->raw());
}

std::expected<void, std::string> odbc_read_primary_keys(SQLHSTMT stmt, std::vector<OdbcKeyEntry>& out) {
  // Column names are matched without regard to case, since drivers may differ in it; a missing
  // column reads as empty text.
  auto text = [](const Row& row, std::string_view wanted) -> std::string {
    const auto& names = row.schema->columns;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (ascii_iequals(names[i], wanted)) return value_to_text(row.values[i]);
    return {};
  };
  auto read = read_result(stmt, [&](Row&& row) {
    OdbcKeyEntry e;
    e.column = text(row, "column_name");
    std::string seq(trim(text(row, "key_seq")));
    // A sequence that is no whole number leaves the entry's default.
    if (auto n = text_to_json_scalar(seq); n.is_number_integer()) e.sequence = n.get<std::int64_t>();
    e.key_name = text(row, "pk_name");
    out.push_back(std::move(e));
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return {};
}

std::expected<void, std::string> odbc_exec_script(OdbcConnection& conn, std::string_view script,
                                                  std::string_view label) {
  // Statements run in script order and the first failure ends the script; those before it are not
  // undone here.
  for (const std::string& sql : split_sql_script(script, SqlSyntax::Standard)) {
    auto done = conn.exec_direct(sql);
    if (!done) {
      if (label.empty()) return std::unexpected(done.error());
      return std::unexpected(fmt::format("{} failed: {}", label, done.error()));
    }
  }
  return {};
}

}  // namespace kx
