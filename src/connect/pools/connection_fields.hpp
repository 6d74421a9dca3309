// Reading the connection part of a database node's settings (its lane resource) into the
// record that the URL builders take. Callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "connect/pools/connection_urls.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// The ODBC part of the resource, with the given dialect, port and user.
OdbcConnectionSettings odbc_params_from_config(const NodeSpec& spec, std::string_view dialect, std::uint16_t port,
                                               std::string_view user);

// dialect ("postgresql"), port (per dialect), user (else username), host ("localhost"),
// database, password, ssl ("false"), connectTimeout (30) and the ODBC settings. A port
// outside 0..65535 is refused.
std::expected<DbConnectionFields, std::string> read_db_connection_fields(const NodeSpec& spec);

}  // namespace kx
