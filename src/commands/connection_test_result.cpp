#include "commands/connection_test_result.hpp"

namespace kx {

Json write_connection_test_result_json(const ConnectionTestResult& result) {
  Json out = Json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["elapsed_ms"] = result.elapsed_ms;
  return out;
}

}  // namespace kx
