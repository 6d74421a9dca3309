// The answer of the connection tests (LDAP, SSH, FTP): whether the other side was
// reached, one line about it and the time it took. A plain record and its JSON.
#pragma once

#include <cstdint>
#include <string>

#include "engine/json/json.hpp"

namespace kx {

struct ConnectionTestResult {
  bool ok = false;
  std::string message;
  std::uint64_t elapsed_ms = 0;  // whole milliseconds, truncated
};

// {"ok", "message", "elapsed_ms"}.
Json write_connection_test_result_json(const ConnectionTestResult& result);

}  // namespace kx
