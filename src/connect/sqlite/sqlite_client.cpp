/*
 * Opens SQLite databases from URLs and runs statements on them. parse_sqlite_url splits the text;
 * sqlite_connect turns the result into a file: URI, opens it and sets the busy handler before it
 * sends its first statement. exec_params and query_key both go through bound, which prepares or
 * reuses a statement, and both reset it afterwards so that it can be used again. interrupted_ is
 * the flag shared with another thread; it stops lock waits until it is cleared.
 */
#include "connect/sqlite/sqlite_client.hpp"

#include <thread>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::size_t kMaxStatements = 64;

// A file path written into an SQLite URI.
std::string uri_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    // These characters would end or change the path in a URI, so a file named a?b becomes a%3Fb.
    if (c == '%' || c == '?' || c == '#')
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

std::expected<SqliteUrl, std::string> parse_sqlite_url(std::string_view url) {
  if (!url.starts_with("sqlite:")) return std::unexpected(fmt::format("not an SQLite URL: {}", url));
  url.remove_prefix(7);
  while (url.starts_with("//")) url.remove_prefix(2);
  SqliteUrl u;
  auto q = url.find('?');
  u.path = std::string(url.substr(0, q));
  if (q != std::string_view::npos) u.params = std::string(url.substr(q + 1));
  if (u.path.empty()) return std::unexpected("the SQLite URL names no database file");
  return u;
}

SqliteConnection::~SqliteConnection() {
  // Statements go before the connection: sqlite3_close_v2 would keep the handle alive as long as
  // one of them is left.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void SqliteConnection::interrupt() {
  // sqlite3_interrupt affects statements that are running now; the flag lasts, so a later lock
  // wait gives up too.
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

void SqliteConnection::set_busy_timeout(std::chrono::milliseconds timeout) {
  busy_timeout_ = timeout;
  sqlite3_busy_handler(db_, &SqliteConnection::busy_wait, this);
}

// SQLite's own busy wait does not see sqlite3_interrupt, so the wait is done here.
int SqliteConnection::busy_wait(void* self, int count) {
  auto* c = static_cast<SqliteConnection*>(self);
  const auto now = std::chrono::steady_clock::now();
  // SQLite passes count 0 at the start of a wait, so the time limit runs anew for each lock.
  if (count == 0) c->busy_since_ = now;
  if (c->interrupted_ || now - c->busy_since_ >= c->busy_timeout_) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
  return 1;
}

std::expected<void, std::string> SqliteConnection::exec(std::string_view sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(text);
  }
  return {};
}

std::expected<sqlite3_stmt*, std::string> SqliteConnection::bound(const std::string& sql,
                                                                  const std::vector<BindValue>& values) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    // At 64 statements the whole cache is dropped. This works because exec_params and query_key
    // finish with their statement before they return, so no pointer from an earlier call is still
    // in use.
    if (statements_.size() >= kMaxStatements) {
      for (auto& [s, stmt] : statements_) sqlite3_finalize(stmt);
      statements_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
      return std::unexpected(std::string(sqlite3_errmsg(db_)));
    it = statements_.emplace(sql, stmt).first;
  }
  sqlite3_stmt* stmt = it->second;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const BindValue& v = values[i];
    int idx = static_cast<int>(i) + 1;
    switch (v.kind) {
      case BindKind::null: sqlite3_bind_null(stmt, idx); break;
      case BindKind::boolean: sqlite3_bind_int64(stmt, idx, v.b ? 1 : 0); break;
      case BindKind::integer: sqlite3_bind_int64(stmt, idx, v.i); break;
      case BindKind::floating: sqlite3_bind_double(stmt, idx, v.f); break;
      default:
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on the
        // life of values.
        sqlite3_bind_text(stmt, idx, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
        break;
    }
  }
  return stmt;
}

std::expected<std::int64_t, std::string> SqliteConnection::exec_params(const std::string& sql,
                                                                       const std::vector<BindValue>& values) {
  auto stmt = bound(sql, values);
  if (!stmt) return std::unexpected(stmt.error());
  int rc;
  // Rows are stepped over and discarded, so a statement that returns some still runs to its end.
  while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
  }
  std::expected<std::int64_t, std::string> out = sqlite3_last_insert_rowid(db_);
  // The message is read before sqlite3_reset, and clearing the bindings below stops old values
  // from lingering in the cached statement.
  if (rc != SQLITE_DONE) out = std::unexpected(std::string(sqlite3_errmsg(db_)));
  sqlite3_reset(*stmt);
  sqlite3_clear_bindings(*stmt);
  return out;
}

std::expected<std::optional<Json>, std::string> SqliteConnection::query_key(const std::string& sql,
                                                                            const std::vector<BindValue>& values) {
  auto stmt = bound(sql, values);
  if (!stmt) return std::unexpected(stmt.error());
  // Starts as a success without a value, which is what no row, NULL, a real or a blob leave
  // behind.
  std::expected<std::optional<Json>, std::string> out;
  int rc = sqlite3_step(*stmt);
  if (rc == SQLITE_ROW && sqlite3_column_count(*stmt) >= 1) {
    if (sqlite3_column_type(*stmt, 0) == SQLITE_INTEGER) {
      out = Json(static_cast<std::int64_t>(sqlite3_column_int64(*stmt, 0)));
    } else if (sqlite3_column_type(*stmt, 0) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(*stmt, 0));
      out = Json(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(*stmt, 0))));
    }
  } else if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    out = std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  sqlite3_reset(*stmt);
  sqlite3_clear_bindings(*stmt);
  return out;
}

std::expected<std::unique_ptr<SqliteConnection>, std::string> sqlite_connect(const SqliteUrl& url,
                                                                             std::chrono::seconds busy_timeout) {
  std::string uri = url.memory() ? std::string("file::memory:") : "file:" + uri_path(url.path);
  std::string params = url.params;
  // SQLITE_OPEN_CREATE below would create a missing file, but mode=rw in the URI overrides it, so
  // a mistyped path fails. "cache=shared" becomes "cache=shared&mode=rw".
  if (!url.memory() && params.find("mode=") == std::string::npos) params += params.empty() ? "mode=rw" : "&mode=rw";
  if (!params.empty()) uri += "?" + params;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    std::string err = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  auto conn = std::make_unique<SqliteConnection>(db);
  // A time-out below one second, zero included, is raised to one second.
  conn->set_busy_timeout(std::max(busy_timeout, std::chrono::seconds(1)));
  if (!url.memory()) {
    // While another connection switches the file to WAL, the switch answers SQLITE_BUSY at once,
    // without the busy handler: it is tried again until the busy time is over.
    const auto deadline = std::chrono::steady_clock::now() + std::max(busy_timeout, std::chrono::seconds(1));
    for (;;) {
      auto r = conn->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
      if (r) break;
      // The low byte is the primary code: 517, SQLITE_BUSY_SNAPSHOT, gives 5, SQLITE_BUSY.
      const int code = sqlite3_errcode(conn->raw()) & 0xff;
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(r.error());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return conn;
}

}  // namespace kx
