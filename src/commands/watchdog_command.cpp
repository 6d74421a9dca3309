/*
 * Expands the secret references of a watchdog request, sends its single check and answers with the
 * result as JSON.
 */
#include "commands/watchdog_command.hpp"

#include "engine/secrets/secret_store.hpp"

namespace kx::cmd {

Json watchdog_check_result_json(const WatchdogCheckResult& result) {
  Json out = Json::object();
  out["matched"] = result.matched;
  out["header_found"] = result.header_found ? Json(*result.header_found) : Json(nullptr);
  out["status_code"] = result.status_code;
  out["elapsed_ms"] = result.elapsed_ms;
  return out;
}

CommandReply watchdog_check(WatchdogCheckRequest request) {
  // The request came by value, so the expanded secrets stay in this copy.
  request.url = expand_secret_refs(request.url);
  request.auth_value = expand_secret_refs(request.auth_value);
  auto checked = watchdog_http_check(request);
  // An error text can quote the expanded URL, so secret values are masked before it leaves.
  if (!checked) return command_error(mask_secret_values(checked.error()));
  return watchdog_check_result_json(*checked);
}

}  // namespace kx::cmd
