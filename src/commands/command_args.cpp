/*
 * Looks up one argument by key and words the failure; a null pointer means absent, which read_arg
 * turns into an empty optional or a missing-key error.
 */
#include "commands/command_args.hpp"

#include <fmt/format.h>

namespace kx {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::expected<const Json*, std::string> find_arg(const InvokePayload& payload, std::string_view command,
                                                 std::string_view key) {
  if (payload.raw_bytes)
    return std::unexpected(invalid_args_text(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  if (!payload.object.is_object()) return nullptr;
  auto it = payload.object.find(key);
  if (it == payload.object.end()) return nullptr;
  // Points into the payload, so it must not outlive it; a key holding JSON null still gives a
  // non-null pointer.
  return &*it;
}

}  // namespace kx
