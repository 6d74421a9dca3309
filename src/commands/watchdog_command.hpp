// The desktop's watchdog probe: one check of the kind the watchdog node repeats,
// sent once, never retried. `${NAME}` references in the URL and the credential are
// expanded. Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "nodes/web/watchdog_check.hpp"

namespace kx::cmd {

// {"matched", "header_found" (text or null), "status_code", "elapsed_ms"}, or
// "Watchdog client: {}" / "Watchdog: {}". Any status, 4xx and 5xx included, answers.
CommandReply watchdog_check(WatchdogCheckRequest request);

Json watchdog_check_result_json(const WatchdogCheckResult& result);

}  // namespace kx::cmd
