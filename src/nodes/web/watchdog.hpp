// The watchdog node: checks an HTTP endpoint again and again (one response header
// against an expected value) with a pause between checks. Gate mode holds its input
// rows until the condition holds and then releases them enriched with the check's
// result; edge mode emits a row when the condition changes; stream mode emits a row
// for each check where it holds. A lane stop ends a running check and a pause at
// once. Blocking; runs on the node's own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "nodes/web/watchdog_check.hpp"

namespace kx {

using WatchdogFields = std::vector<std::pair<std::string, Value>>;

// watchdog_matched, watchdog_attempts, watchdog_url, watchdog_header,
// watchdog_value_found, watchdog_elapsed_ms, matched_at.
WatchdogFields watchdog_result_fields(const WatchdogCheckResult& result, std::uint64_t attempts,
                                      const std::string& url, const std::string& header_name);

// With held rows: each row with the fields set, sent until the output refuses one
// (the count is the rows accepted). Without: one row of the fields, counted 1.
std::uint64_t send_watchdog_rows(const std::vector<Row>& held, const WatchdogFields& fields, const RowSender& output,
                                 std::stop_token stop = {});

NodeOutcome run_watchdog(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output);

}  // namespace kx
