// The installation's identity commands: `studio.json` in the per-user folder,
// created with a new id on first use. One caller at a time (the identity file
// has no lock of its own).
#pragma once

#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

// {"id", "label"}
CommandReply studio_identity();
// {"id", "label"} with the new label, or the file's error text.
CommandReply studio_identity_set_label(std::string label);

}  // namespace kx::cmd
