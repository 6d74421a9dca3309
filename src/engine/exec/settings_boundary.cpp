#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "engine/secrets/secret_store.hpp"

namespace kx {

std::optional<NodeOutcome> settings_read(const NodeContext& ctx, const NodeSpec& spec, std::string_view node_type) {
  report_unused_props(spec, node_type, ctx.node.node_id);
  if (ctx.settings_probe) {
    SettingsReading& reading = *ctx.settings_probe;
    reading.reached = true;
    reading.props = spec.used_props.readings();
    reading.config = spec.used_config.readings();
    reading.resource = spec.used_resource.readings();
  }
  const auto unresolved = spec.unresolved_secrets.snapshot();
  if (!unresolved.empty()) {
    const std::string& name = *unresolved.begin();
    if (!secret_allowed(name))
      return std::unexpected(fmt::format(
          "{} {}: secret {} is not declared by the artifact: this machine's runtime profile "
          "(secrets.onlyDeclared) lets a run read only the secrets listed under requiredSecrets",
          node_type, ctx.node.node_id, name));
    return std::unexpected(fmt::format(
        "{} {}: secret {} is not set: store it in the keyring or set the environment variable {}", node_type,
        ctx.node.node_id, name, name));
  }
  if (ctx.settings_probe) return NodeStats{};
  return std::nullopt;
}

}  // namespace kx
