// The local shell command: runs the request's command text with "/bin/sh -c" in a
// process group of its own (stdin from /dev/null), in `cwd` when given, with the
// `env` entries added to the inherited environment, and answers an ExecResult
// {exit_code, stdout, stderr, duration_ms}; both outputs are decoded as UTF-8 with
// ill-formed bytes replaced by U+FFFD. A child ended by signal n answers 128 + n.
// With `timeout_sec` n the whole process group is killed when n seconds pass and
// the command fails with "Shell: timeout after {n}s" (0 s expires at the first
// check unless the child has ended). A child that cannot be started fails with
// "Shell: start error — {}". Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "commands/shell_requests.hpp"

namespace kx {

CommandReply shell_exec(const ShellExecRequest& request);

// The ExecResult record's JSON object, keys in order.
Json exec_result_json(int exit_code, const std::string& out, const std::string& err, std::uint64_t duration_ms);

}  // namespace kx
