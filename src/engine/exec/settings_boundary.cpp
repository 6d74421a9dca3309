#include "engine/exec/settings_boundary.hpp"

namespace kx {

bool settings_read(const NodeContext& ctx, const NodeSpec& spec, std::string_view node_type) {
  report_unused_props(spec, node_type, ctx.node.node_id);
  if (!ctx.settings_probe) return false;
  SettingsReading& reading = *ctx.settings_probe;
  reading.reached = true;
  reading.props = spec.used_props.readings();
  reading.config = spec.used_config.readings();
  reading.resource = spec.used_resource.readings();
  return true;
}

}  // namespace kx
