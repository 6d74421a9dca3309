// One SQLite connection with a cache of prepared statements, opened from an SQLite
// connection URL ("sqlite:path", "?mode=rwc" to create, ":memory:"), with a busy
// time-out and, for files, write-ahead logging. Used by one thread at a time;
// `interrupt` may be called from another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "connect/sql/bind_value.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct SqliteUrl {
  std::string path;
  std::string params;  // after "?", passed to SQLite's URI reader
  bool memory() const { return path == ":memory:"; }
};

std::expected<SqliteUrl, std::string> parse_sqlite_url(std::string_view url);

class SqliteConnection {
public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* raw() const { return db_; }
  std::expected<void, std::string> exec(std::string_view sql);
  // Runs a statement with bound values; returns the last inserted row id.
  std::expected<std::int64_t, std::string> exec_params(const std::string& sql, const std::vector<BindValue>& values);
  // The first cell of the first row of a query with bound values: an integer as a number,
  // a text as text; none for no row or any other cell.
  std::expected<std::optional<Json>, std::string> query_key(const std::string& sql,
                                                            const std::vector<BindValue>& values);
  // Ends the running statement, and a wait for a lock held elsewhere, until
  // `clear_interrupt`; safe from another thread.
  void interrupt();
  void clear_interrupt() { interrupted_ = false; }
  // Waits for a lock at most `timeout`, giving up early once interrupted.
  void set_busy_timeout(std::chrono::milliseconds timeout);

private:
  // The cached statement of `sql` with `values` bound, ready to step.
  std::expected<sqlite3_stmt*, std::string> bound(const std::string& sql, const std::vector<BindValue>& values);
  static int busy_wait(void* self, int count);

  sqlite3* db_;
  std::atomic<bool> interrupted_ = false;
  std::chrono::milliseconds busy_timeout_{1000};
  std::chrono::steady_clock::time_point busy_since_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

std::expected<std::unique_ptr<SqliteConnection>, std::string> sqlite_connect(const SqliteUrl& url,
                                                                             std::chrono::seconds busy_timeout);

}  // namespace kx
