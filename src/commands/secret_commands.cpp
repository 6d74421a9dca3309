#include "commands/secret_commands.hpp"

#include "engine/secrets/secret_store.hpp"

namespace kx::cmd {

CommandReply secret_set(std::string name, std::string value) {
  auto stored = store_secret(name, value);
  if (!stored) return std::unexpected(stored.error());
  return Json(nullptr);
}

CommandReply secret_has(std::string name) {
  return Json(resolve_secret(name).has_value());
}

CommandReply secret_delete(std::string name) {
  auto deleted = delete_secret(name);
  if (!deleted) return std::unexpected(deleted.error());
  return Json(nullptr);
}

}  // namespace kx::cmd
