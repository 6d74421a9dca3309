// The invoke dispatcher: the table of the 68 desktop commands. handle_invoke
// recognises a command name (byte for byte), reads the command's arguments in the
// table's order (the first failing one answers), runs the body and answers once
// through the invocation's responder. Synchronous commands answer before
// handle_invoke returns, on the caller's thread; asynchronous ones run as a command
// task (commands/command_tasks.hpp) and answer when done, in completion order.
// A name that is not in the table is not handled: handle_invoke returns false and
// never calls the responder; the shell then answers "Command {} not found".
// Thread-safe: the dispatcher holds no state.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "commands/command_args.hpp"
#include "commands/command_reply.hpp"

namespace kx {

enum class RunClass : unsigned char { Sync, Async };

struct Invocation {
  std::string command;
  InvokePayload payload;
  std::shared_ptr<const AppHandle> app;  // the invoking window's application
  std::function<void(CommandReply)> respond;
};

bool handle_invoke(Invocation invocation);

// The shell's answer to a name the dispatcher does not handle.
std::string command_not_found_text(std::string_view command);

struct CommandInfo {
  std::string_view name;
  RunClass run;
};
// The command names in table order, with their run class.
std::span<const CommandInfo> command_table();

}  // namespace kx
