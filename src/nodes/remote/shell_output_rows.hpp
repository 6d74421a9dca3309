// The rows of one local command run, by the shell node's output mode:
// "summary" (one row), "json" (the output as one JSON document; not JSON: line
// rows after a warning), "jsonl" (one document per line; lines that do not parse
// as line rows), anything else line rows of stdout, then of stderr when asked.
// Each row starts as a copy of the row the command ran for. Rows are sent one
// by one as they are made.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/rows/row.hpp"
#include "nodes/remote/local_command.hpp"

namespace kx {

struct ShellRunRows {
  const Row& base;
  const ExecResult& result;
  std::string_view command;
  std::string_view output_mode;
  bool capture_stderr = true;
};

// Adds each delivered row to `rows_out`; true when the node must stop running
// commands (a summary row the output no longer takes).
bool build_shell_output_rows(const NodeContext& ctx, const ShellRunRows& run, const RowSender& output,
                             std::uint64_t& rows_out, std::stop_token stop);

}  // namespace kx
