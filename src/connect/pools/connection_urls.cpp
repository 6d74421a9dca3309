#include "connect/pools/connection_urls.hpp"

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"
#include "engine/text/percent_encoding.hpp"

namespace kx {
namespace {

enum class Tls { disable, require, verify_ca, verify_full };

std::expected<Tls, std::string> tls_word(std::string_view ssl) {
  std::string w = ascii_upper(trim(ssl));
  if (w == "TRUE" || w == "REQUIRE") return Tls::require;
  if (w == "VERIFY-CA") return Tls::verify_ca;
  if (w == "VERIFY-FULL") return Tls::verify_full;
  if (w.empty() || w == "FALSE" || w == "DISABLE") return Tls::disable;
  return std::unexpected(fmt::format(
      "unknown TLS mode '{}' (expected false, disable, true, require, verify-ca, verify-full)", ssl));
}

std::expected<std::string, std::string> pg_url(std::string_view user, std::string_view password,
                                               std::string_view host, std::uint16_t port,
                                               std::string_view database, std::string_view ssl) {
  auto mode = pg_sslmode(ssl);
  if (!mode) return std::unexpected(mode.error());
  return fmt::format("postgresql://{}:{}@{}:{}/{}?sslmode={}", percent_encode(user), percent_encode(password), host,
                     port, database, *mode);
}

std::expected<std::string, std::string> mysql_url(std::string_view user, std::string_view password,
                                                  std::string_view host, std::uint16_t port,
                                                  std::string_view database, std::optional<std::string_view> charset,
                                                  std::string_view ssl) {
  auto mode = mysql_ssl_mode(ssl);
  if (!mode) return std::unexpected(mode.error());
  std::string base = fmt::format("mysql://{}:{}@{}:{}/{}?", percent_encode(user), percent_encode(password), host,
                                 port, database);
  if (charset) base += fmt::format("charset={}&", *charset);
  return base + "ssl-mode=" + *mode;
}

std::expected<std::string, std::string> node_url(const DbConnectionFields& f, bool sink) {
  const std::string& d = f.dialect;
  if (d == "postgresql") return pg_url(f.user, f.password, f.host, f.port, f.database, f.ssl);
  if (d == "mysql") return mysql_url(f.user, f.password, f.host, f.port, f.database, std::nullopt, f.ssl);
  if (d == "sqlite") {
    if (!sink) return "sqlite:" + f.database;
    std::string_view path = trim(f.database);
    while (path.starts_with("sqlite://")) path.remove_prefix(9);
    while (path.starts_with("sqlite:")) path.remove_prefix(7);
    if (path.find('?') != std::string_view::npos || path == ":memory:") return fmt::format("sqlite:{}", path);
    return fmt::format("sqlite:{}?mode=rwc", path);
  }
  if (d == "odbc" || d == "oracle" || d == "informix") return odbc_connection_string(f.odbcSettings);
  return std::unexpected(fmt::format("Dialect '{}' not supported", d));
}

}  // namespace

std::uint16_t default_db_port(std::string_view dialect) {
  if (dialect == "informix") return 9088;
  if (dialect == "oracle") return 1521;
  if (dialect == "mysql") return 3306;
  return 5432;
}

std::expected<std::string, std::string> pg_sslmode(std::string_view ssl) {
  auto t = tls_word(ssl);
  if (!t) return std::unexpected(t.error());
  switch (*t) {
    case Tls::require: return "require";
    case Tls::verify_ca: return "verify-ca";
    case Tls::verify_full: return "verify-full";
    default: return "disable";
  }
}

std::expected<std::string, std::string> mysql_ssl_mode(std::string_view ssl) {
  auto t = tls_word(ssl);
  if (!t) return std::unexpected(t.error());
  switch (*t) {
    case Tls::require: return "REQUIRED";
    case Tls::verify_ca: return "VERIFY_CA";
    case Tls::verify_full: return "VERIFY_IDENTITY";
    default: return "PREFERRED";
  }
}

std::expected<std::string, std::string> db_params_url(const DbConnectionParams& p) {
  const std::string& d = p.dialect;
  std::string host = p.host.value_or("localhost");
  std::string ssl = p.ssl.value_or("false");
  if (d == "postgresql")
    return pg_url(p.user.value_or(""), p.password.value_or(""), host, p.port.value_or(5432), p.database.value_or(""),
                  ssl);
  if (d == "mysql")
    return mysql_url(p.user.value_or(""), p.password.value_or(""), host, p.port.value_or(3306),
                     p.database.value_or(""), p.charset.value_or("utf8mb4"), ssl);
  if (d == "sqlite") return "sqlite:" + p.database.value_or("");
  if (d == "odbc" || d == "oracle" || d == "informix") {
    auto t = [](const std::optional<std::string>& v) { return std::string(trim(v.value_or(""))); };
    OdbcConnectionSettings s{d,         t(p.host),         t(p.database),   t(p.user),      p.password.value_or(""),
                             t(p.service_name), t(p.db_server_name), t(p.odbc_driver), t(p.dsn), t(p.connection_string),
                             t(p.odbc_params),  p.port};
    return odbc_connection_string(s);
  }
  return std::unexpected(fmt::format("Dialect '{}' not supported.", d));
}

std::expected<std::string, std::string> source_db_url(const DbConnectionFields& f) { return node_url(f, false); }
std::expected<std::string, std::string> db_connection_url(const DbConnectionFields& f) { return node_url(f, true); }

DbConnectionParams db_params_from_node(const DbConnectionFields& f) {
  DbConnectionParams p;
  p.dialect = f.dialect;
  p.host = f.host;
  p.port = f.port;
  p.database = f.database;
  p.user = f.user;
  p.password = f.password;
  p.ssl = f.ssl;
  p.connect_timeout = f.connectTimeout;
  p.schema = f.querySchema;
  return p;
}

}  // namespace kx
