#include "connect/mysql/mysql_client.hpp"

#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace kx {
namespace {

constexpr std::size_t kMaxStatements = 64;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::once_flag library_once;

MYSQL* connect_raw(const MysqlUrl& u, std::chrono::seconds timeout, std::string& error) {
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (!m) {
    error = "out of memory";
    return nullptr;
  }
  unsigned secs = static_cast<unsigned>(std::max<long long>(timeout.count(), 1));
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, u.charset.c_str());
  my_bool on = 1;
  if (u.ssl_mode == "REQUIRED" || u.ssl_mode == "VERIFY_CA" || u.ssl_mode == "VERIFY_IDENTITY")
    mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
  if (u.ssl_mode == "VERIFY_CA" || u.ssl_mode == "VERIFY_IDENTITY")
    mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  if (!mysql_real_connect(m, u.host.c_str(), u.user.c_str(), u.password.c_str(),
                          u.database.empty() ? nullptr : u.database.c_str(), u.port, nullptr, 0)) {
    error = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  return m;
}

}  // namespace

std::expected<MysqlUrl, std::string> parse_mysql_url(std::string_view url) {
  constexpr std::string_view scheme = "mysql://";
  if (!url.starts_with(scheme)) return std::unexpected(fmt::format("not a MySQL URL: {}", url));
  url.remove_prefix(scheme.size());
  MysqlUrl u;
  auto q = url.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view{} : url.substr(q + 1);
  url = url.substr(0, q);
  auto at = url.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view cred = url.substr(0, at);
    auto colon = cred.find(':');
    u.user = percent_decode(cred.substr(0, colon));
    if (colon != std::string_view::npos) u.password = percent_decode(cred.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  auto slash = url.find('/');
  std::string_view hostport = url.substr(0, slash);
  if (slash != std::string_view::npos) u.database = std::string(url.substr(slash + 1));
  auto colon = hostport.rfind(':');
  u.host = std::string(hostport.substr(0, colon));
  if (colon != std::string_view::npos) {
    try {
      u.port = static_cast<unsigned>(std::stoul(std::string(hostport.substr(colon + 1))));
    } catch (...) {
      return std::unexpected(fmt::format("invalid port in MySQL URL: {}", hostport.substr(colon + 1)));
    }
  }
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view kv = query.substr(0, amp);
    auto eq = kv.find('=');
    std::string_view k = kv.substr(0, eq), v = eq == std::string_view::npos ? "" : kv.substr(eq + 1);
    if (k == "charset") u.charset = std::string(v);
    if (k == "ssl-mode") u.ssl_mode = std::string(v);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return u;
}

std::vector<MYSQL_BIND> mysql_param_binds(const std::vector<BindValue>& values, std::vector<signed char>& tiny) {
  std::vector<MYSQL_BIND> binds(values.size());
  if (!binds.empty()) std::memset(binds.data(), 0, binds.size() * sizeof(MYSQL_BIND));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const BindValue& v = values[i];
    MYSQL_BIND& b = binds[i];
    switch (v.kind) {
      case BindKind::null: b.buffer_type = MYSQL_TYPE_NULL; break;
      case BindKind::boolean:
        tiny[i] = v.b ? 1 : 0;
        b.buffer_type = MYSQL_TYPE_TINY;
        b.buffer = &tiny[i];
        break;
      case BindKind::integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<std::int64_t*>(&v.i);
        break;
      case BindKind::floating:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(&v.f);
        break;
      default:
        b.buffer_type = v.kind == BindKind::decimal ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(v.text.data());
        b.buffer_length = v.text.size();
        break;
    }
  }
  return binds;
}

MysqlConnection::~MysqlConnection() {
  for (auto& [sql, stmt] : statements_) mysql_stmt_close(stmt);
  mysql_close(conn_);
}

bool MysqlConnection::ping() { return mysql_ping(conn_) == 0; }

std::expected<void, std::string> MysqlConnection::exec(std::string_view sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return std::unexpected(std::string(mysql_error(conn_)));
  do {
    if (MYSQL_RES* res = mysql_store_result(conn_)) mysql_free_result(res);
  } while (mysql_next_result(conn_) == 0);
  return {};
}

std::expected<std::uint64_t, std::string> MysqlConnection::query_u64(std::string_view sql) {
  if (mysql_real_query(conn_, sql.data(), sql.size()) != 0) return std::unexpected(std::string(mysql_error(conn_)));
  MYSQL_RES* res = mysql_store_result(conn_);
  if (!res) return 0;
  std::uint64_t value = 0;
  if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) value = std::strtoull(row[0], nullptr, 10);
  mysql_free_result(res);
  return value;
}

std::expected<MYSQL_STMT*, std::string> MysqlConnection::execute(const std::string& sql,
                                                                 const std::vector<BindValue>& values) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    if (statements_.size() >= kMaxStatements) {
      for (auto& [s, stmt] : statements_) mysql_stmt_close(stmt);
      statements_.clear();
    }
    MYSQL_STMT* stmt = mysql_stmt_init(conn_);
    if (!stmt) return std::unexpected(std::string(mysql_error(conn_)));
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      std::string err = mysql_stmt_error(stmt);
      mysql_stmt_close(stmt);
      return std::unexpected(err);
    }
    it = statements_.emplace(sql, stmt).first;
  }
  MYSQL_STMT* stmt = it->second;
  std::vector<signed char> tiny(values.size());
  std::vector<MYSQL_BIND> binds = mysql_param_binds(values, tiny);
  if ((!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) || mysql_stmt_execute(stmt) != 0) {
    std::string err = mysql_stmt_error(stmt);
    unsigned code = mysql_stmt_errno(stmt);
    if (code >= 2000) {  // client-side errors: the statement handle is not trusted again
      mysql_stmt_close(stmt);
      statements_.erase(it);
    }
    return std::unexpected(err);
  }
  return stmt;
}

std::expected<MysqlExecResult, std::string> MysqlConnection::exec_params(const std::string& sql,
                                                                         const std::vector<BindValue>& values) {
  auto stmt = execute(sql, values);
  if (!stmt) return std::unexpected(stmt.error());
  MysqlExecResult out{mysql_stmt_affected_rows(*stmt), mysql_stmt_insert_id(*stmt)};
  mysql_stmt_free_result(*stmt);
  return out;
}

std::expected<std::optional<Json>, std::string> MysqlConnection::query_key(const std::string& sql,
                                                                           const std::vector<BindValue>& values) {
  auto stmt = execute(sql, values);
  if (!stmt) return std::unexpected(stmt.error());
  std::optional<Json> out;
  MYSQL_RES* meta = mysql_stmt_result_metadata(*stmt);
  if (meta && mysql_num_fields(meta) >= 1) {
    const MYSQL_FIELD* field = mysql_fetch_field_direct(meta, 0);
    char buffer[256];
    unsigned long length = 0;
    my_bool is_null = 0, error = 0;
    MYSQL_BIND result;
    std::memset(&result, 0, sizeof result);
    result.buffer_type = MYSQL_TYPE_STRING;
    result.buffer = buffer;
    result.buffer_length = sizeof buffer;
    result.length = &length;
    result.is_null = &is_null;
    result.error = &error;
    if (mysql_stmt_bind_result(*stmt, &result) == 0) {
      int rc = mysql_stmt_fetch(*stmt);
      if ((rc == 0 || rc == MYSQL_DATA_TRUNCATED) && !is_null) {
        std::string text;
        if (length > sizeof buffer) {  // a long text cell: read it whole
          text.resize(length);
          result.buffer = text.data();
          result.buffer_length = length;
          if (mysql_stmt_fetch_column(*stmt, &result, 0, 0) != 0) text.clear();
        } else {
          text.assign(buffer, length);
        }
        out = mysql_key_cell(field->type, (field->flags & UNSIGNED_FLAG) != 0, text);
      }
    }
  }
  if (meta) mysql_free_result(meta);
  while (mysql_stmt_fetch(*stmt) == 0) {
  }
  mysql_stmt_free_result(*stmt);
  return out;
}

std::optional<Json> mysql_key_cell(int type, bool is_unsigned, const std::string& text) {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      try {
        if (is_unsigned) return static_cast<std::int64_t>(std::stoull(text));
        return std::stoll(text);
      } catch (...) {
        return std::nullopt;
      }
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_ENUM:
      return text;
    default: return std::nullopt;
  }
}

void MysqlConnection::kill_query() {
  std::string error;
  if (MYSQL* other = connect_raw(url_, std::chrono::seconds(5), error)) {
    std::string sql = fmt::format("KILL QUERY {}", mysql_thread_id(conn_));
    mysql_real_query(other, sql.data(), sql.size());
    mysql_close(other);
  }
}

std::expected<std::unique_ptr<MysqlConnection>, std::string> mysql_connect(const std::string& url,
                                                                           std::chrono::seconds timeout) {
  auto u = parse_mysql_url(url);
  if (!u) return std::unexpected(u.error());
  std::string error;
  MYSQL* m = connect_raw(*u, timeout, error);
  if (!m) return std::unexpected(error);
  return std::make_unique<MysqlConnection>(m, std::move(*u));
}

}  // namespace kx
