// The warning of a node whose rows met an arithmetic overflow (arith_overflow.hpp):
// one "warn" log to the panel, counting the rows whose result was set to null.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/exec/node_events.hpp"

namespace kx {

std::string overflow_rows_text(std::uint64_t rows);
// Logs nothing for 0 rows.
void report_overflow_rows(const NodeIdentity& node, std::uint64_t rows);

}  // namespace kx
