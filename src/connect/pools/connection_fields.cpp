#include "connect/pools/connection_fields.hpp"

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {

OdbcConnectionSettings odbc_params_from_config(const NodeSpec& spec, std::string_view dialect, std::uint16_t port,
                                               std::string_view user) {
  auto r = [&](std::string_view key) { return get_resource_str(spec, key, ""); };
  OdbcConnectionSettings s;
  s.dialect = std::string(dialect);
  s.host = r("host");
  s.database = r("database");
  s.user = std::string(user);
  s.password = r("password");
  s.serviceName = r("serviceName");
  s.dbServerName = r("dbServerName");
  s.odbcDriver = r("odbcDriver");
  s.dsn = r("dsn");
  s.connectionString = r("connectionString");
  s.odbcParams = r("odbcParams");
  s.port = port;
  return s;
}

std::expected<DbConnectionFields, std::string> read_db_connection_fields(const NodeSpec& spec) {
  DbConnectionFields f;
  f.dialect = get_resource_str(spec, "dialect", "postgresql");
  f.port = default_db_port(f.dialect);
  spec.used_resource.record("port", std::to_string(f.port));
  if (spec.resource.is_object()) {
    auto it = spec.resource.find("port");
    if (it != spec.resource.end()) {
      if (auto port = parse_lenient_u64(*it)) {
        if (*port > 65535) return std::unexpected(fmt::format("port {} is out of range (at most 65535)", *port));
        f.port = static_cast<std::uint16_t>(*port);
      }
    }
  }
  f.user = get_resource_str(spec, "user", "");
  if (f.user.empty()) f.user = get_resource_str(spec, "username", "");
  f.host = get_resource_str(spec, "host", "localhost");
  f.database = get_resource_str(spec, "database", "");
  f.password = get_resource_str(spec, "password", "");
  f.ssl = get_resource_str(spec, "ssl", "false");
  f.connectTimeout = get_resource_u64(spec, "connectTimeout", 30);
  f.odbcSettings = odbc_params_from_config(spec, f.dialect, f.port, f.user);
  return f;
}

}  // namespace kx
