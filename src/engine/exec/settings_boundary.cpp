/*
 * Ends a node's settings phase in one of three ways: a refusal naming the first unresolved secret,
 * empty statistics under a probe, or nothing, which lets the body go on. The report of unused
 * props and the probe's readings come before the secret check, so a refused node still yields
 * both.
 */
#include "engine/exec/settings_boundary.hpp"

#include <fmt/format.h>

#include "engine/secrets/secret_store.hpp"

namespace kx {

std::optional<std::string> unresolved_secret_cause(const NodeSpec& spec) {
  const auto unresolved = spec.unresolved_secrets.snapshot();
  if (unresolved.empty()) return std::nullopt;
  const std::string& name = *unresolved.begin();
  if (!secret_allowed(name))
    return fmt::format(
        "secret {} is not declared by the artifact: this machine's runtime profile (secrets.onlyDeclared) lets a "
        "run read only the secrets listed under requiredSecrets",
        name);
  return fmt::format("secret {} is not set: store it in the keyring or set the environment variable {}", name, name);
}

std::optional<NodeOutcome> settings_read(const NodeContext& ctx, const NodeSpec& spec, std::string_view node_type) {
  report_unused_props(spec, node_type, ctx.node.node_id);
  if (ctx.settings_probe) {
    SettingsReading& reading = *ctx.settings_probe;
    reading.reached = true;
    reading.props = spec.used_props.readings();
    reading.config = spec.used_config.readings();
    reading.resource = spec.used_resource.readings();
  }
  // Checked ahead of the probe's return, so a probe meets the same refusal as a real run.
  if (auto cause = unresolved_secret_cause(spec)) {
    return std::unexpected(fmt::format("{} {}: {}", node_type, ctx.node.node_id, *cause));
  }
  if (ctx.settings_probe) return NodeStats{};
  return std::nullopt;
}


}  // namespace kx
