#include "commands/shell_exec.hpp"

#include "engine/text/utf8.hpp"
#include "nodes/remote/local_command.hpp"

namespace kx {

Json exec_result_json(int exit_code, const std::string& out, const std::string& err,
                      std::uint64_t duration_ms) {
  Json result = Json::object();
  result["exit_code"] = exit_code;
  result["stdout"] = utf8_lossy(out);
  result["stderr"] = utf8_lossy(err);
  result["duration_ms"] = duration_ms;
  return result;
}

CommandReply shell_exec(const ShellExecRequest& request) {
  LocalCommand command{request.command, request.cwd, request.timeout_sec, request.env.value_or(std::map<std::string, std::string>{})};
  auto ran = run_local_command(command);
  if (!ran) return command_error(ran.error().text);
  return exec_result_json(ran->exit_code, ran->stdout_text, ran->stderr_text, ran->duration_ms);
}

}  // namespace kx
