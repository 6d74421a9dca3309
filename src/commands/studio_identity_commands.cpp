#include "commands/studio_identity_commands.hpp"

#include "signing/studio_identity.hpp"

namespace kx::cmd {

CommandReply studio_identity() { return studio_identity_value(load_studio_identity()); }

CommandReply studio_identity_set_label(std::string label) {
  auto identity = set_studio_label(label);
  if (!identity) return std::unexpected(identity.error());
  return studio_identity_value(*identity);
}

}  // namespace kx::cmd
