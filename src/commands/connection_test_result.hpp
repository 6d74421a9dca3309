// The answer of a connection test: whether it worked, a one-line message and the
// time it took. A failed connection is an answer too, never a command error.
// Plain record.
#pragma once

#include <cstdint>
#include <string>

#include "engine/json/json.hpp"

namespace kx {

struct ConnectionTestResult {
  bool ok = false;
  std::string message;
  std::uint64_t elapsed_ms = 0;
};

// {"ok", "message", "elapsed_ms"} in this order.
inline Json connection_test_result_json(const ConnectionTestResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["elapsed_ms"] = result.elapsed_ms;
  return out;
}

}  // namespace kx
