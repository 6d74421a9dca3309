/*
 * Runs statements on one libpq connection and reports failures as the server's trimmed text. Bound
 * values travel as text, each with a type id, and exec_params keeps a server-side statement for
 * each pair of SQL text and type list, so the same SQL with other value kinds is prepared
 * separately. PgConnection owns the connection and closes it when destroyed, and pg_connect hands
 * one out only after its status is OK.
 */
#include "connect/postgres/pg_client.hpp"

#include <cmath>

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// Reaching this many statements empties the whole cache; single entries are not evicted.
constexpr std::size_t kMaxPrepared = 64;

}  // namespace

// The id must fit the text that pg_bind_text writes, because the server parses that text as the
// declared type. Integers are declared 64 bits wide whatever the column's width.
Oid pg_bind_type(const BindValue& value) {
  switch (value.kind) {
    case BindKind::boolean: return 16;
    case BindKind::integer: return 20;
    case BindKind::floating: return 701;
    case BindKind::decimal: return 1700;
    case BindKind::json: return 3802;
    default: return 0;  // text and NULL: the column decides
  }
}

std::string pg_bind_text(const BindValue& v) {
  switch (v.kind) {
    case BindKind::boolean: return v.b ? "true" : "false";
    case BindKind::integer: return std::to_string(v.i);
    case BindKind::floating:
      // fmt would write these as "nan" and "inf"; the spellings here are the server's own.
      if (std::isnan(v.f)) return "NaN";
      if (std::isinf(v.f)) return v.f > 0 ? "Infinity" : "-Infinity";
      return fmt::format("{}", v.f);
    default: return v.text;
  }
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

std::string pg_error_text(const PGresult* result, PGconn* conn) {
  const char* msg = result ? PQresultErrorMessage(result) : nullptr;
  // A missing result, or one without a message, leaves the connection as the source of the text.
  if (!msg || !*msg) msg = PQerrorMessage(conn);
  return std::string(trim(msg ? msg : "unknown error"));
}

bool PgConnection::ping() {
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  // An empty query makes a full round trip without running anything, so a dead socket shows up
  // here even when PQstatus still says OK.
  PgResult r(PQexec(conn_, ""));
  return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
}

void PgConnection::cancel() {
  // The request goes over a separate short connection, so the busy one is not touched. Its outcome
  // is not reported; the cancelled statement fails in the thread that runs it.
  if (PGcancel* c = PQgetCancel(conn_)) {
    char buf[256];
    PQcancel(c, buf, sizeof buf);
    PQfreeCancel(c);
  }
}

std::expected<void, std::string> PgConnection::exec(std::string_view sql) {
  auto done = command(sql);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<std::string, std::string> PgConnection::command(std::string_view sql) {
  PgResult r(PQexec(conn_, std::string(sql).c_str()));
  auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return std::string(PQcmdStatus(r.get()));
  return std::unexpected(pg_error_text(r.get(), conn_));
}

std::expected<void, std::string> pg_exec_kept(PgConnection& conn, std::string_view sql) {
  auto tag = conn.command(sql);
  if (!tag) return std::unexpected(std::move(tag.error()));
  // The server reports this case as a successful command, so command() does not see a failure and
  // the tag alone tells.
  if (*tag == "ROLLBACK") return std::unexpected("the server answered ROLLBACK: the transaction had been aborted");
  return {};
}

std::expected<PgResult, std::string> PgConnection::exec_params(const std::string& sql,
                                                               const std::vector<BindValue>& values) {
  std::vector<Oid> types(values.size());
  std::string key = sql;
  // The zero byte keeps the SQL and the type list apart. An integer and a text value add "20,0,"
  // after it.
  key += '\0';
  for (std::size_t i = 0; i < values.size(); ++i) {
    types[i] = pg_bind_type(values[i]);
    key += std::to_string(types[i]);
    key += ',';
  }
  auto it = prepared_.find(key);
  if (it == prepared_.end()) {
    if (prepared_.size() >= kMaxPrepared) {
      // The statements and the map must go together, or the map would name statements the server
      // no longer has. next_name_ keeps counting, so a name is not used twice on a connection.
      PgResult d(PQexec(conn_, "DEALLOCATE ALL"));
      prepared_.clear();
    }
    std::string name = fmt::format("kx_s{}", next_name_++);
    PgResult p(PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (!p || PQresultStatus(p.get()) != PGRES_COMMAND_OK) return std::unexpected(pg_error_text(p.get(), conn_));
    it = prepared_.emplace(std::move(key), std::move(name)).first;
  }
  // Sized before the loop so that the strings do not move: ptrs points into them until the call
  // returns. Text, decimal and JSON values are pointed at in place, and a pointer left null is
  // sent as SQL NULL.
  std::vector<std::string> texts(values.size());
  std::vector<const char*> ptrs(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    switch (values[i].kind) {
      case BindKind::null: break;
      case BindKind::text:
      case BindKind::decimal:
      case BindKind::json: ptrs[i] = values[i].text.c_str(); break;
      default:
        texts[i] = pg_bind_text(values[i]);
        ptrs[i] = texts[i].c_str();
    }
  }
  PgResult r(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), ptrs.data(), nullptr,
                            nullptr, 0));
  auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) return r;
  // Prepared statements end with their session. After an ordinary statement error the cache stays
  // valid.
  if (PQstatus(conn_) != CONNECTION_OK) prepared_.clear();
  return std::unexpected(pg_error_text(r.get(), conn_));
}

std::expected<std::unique_ptr<PgConnection>, std::string> pg_connect(const std::string& url,
                                                                     std::chrono::seconds timeout) {
  // libpq takes a time-out of zero or less as no limit, so such values are raised to "1".
  std::string secs = std::to_string(std::max<long long>(timeout.count(), 1));
  const char* keys[] = {"dbname", "connect_timeout", nullptr};
  const char* vals[] = {url.c_str(), secs.c_str(), nullptr};
  // The final 1 lets libpq expand the URL given as dbname. connect_timeout comes after it and so
  // overrides one in the URL.
  PGconn* conn = PQconnectdbParams(keys, vals, 1);
  if (!conn) return std::unexpected("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection and must be copied before PQfinish, which is needed
    // even after a failed connect.
    std::string err(trim(PQerrorMessage(conn)));
    PQfinish(conn);
    return std::unexpected(err);
  }
  return std::make_unique<PgConnection>(conn);
}

Json pg_key_value_to_json(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) return nullptr;
  const char* v = PQgetvalue(r, row, col);
  switch (PQftype(r, col)) {
    case 20:
    case 23:
    case 21: {
      try {
        return std::stoll(v);
      } catch (...) {
        return nullptr;
      }
    }
    case 25:    // text
    case 1043:  // varchar
    case 1042:  // bpchar
    case 19:    // name
    case 705:   // unknown
    case 2950:  // uuid
      return std::string(v);
    default: return nullptr;
  }
}

}  // namespace kx
