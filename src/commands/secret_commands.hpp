// The named-secret commands over the process secret store (environment first,
// then the system credential store, service "kestrel"). A value stored or found
// joins the values masked as "***"; `secret_has` never answers the value itself.
// Any thread; the store has its own locks.
#pragma once

#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

// Null, or the credential store's error text.
CommandReply secret_set(std::string name, std::string value);
// true or false; never fails (a store error counts as not found).
CommandReply secret_has(std::string name);
// Null, or the credential store's error text (also when nothing was stored).
CommandReply secret_delete(std::string name);

}  // namespace kx::cmd
