/*
 * Fills the log node's settings from its spec, each key with its own default. The label is
 * resolved first because the default prefix is built from it.
 */
#include "nodes/flow/log_node_config.hpp"

#include <fmt/format.h>

#include "engine/plan/settings_getters.hpp"

namespace kx {
namespace {

// A `displayName` that is empty or not text counts as unset and falls through to the node's label.
std::string display_name(const NodeSpec& spec, const NodeContext& ctx) {
  const Json* name = get_config(spec, "displayName");
  if (name != nullptr && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    return name->get<std::string>();
  }
  if (!ctx.node.label.empty()) return ctx.node.label;
  return "Log";
}

}  // namespace

LogNodeConfig log_node_config(const NodeSpec& spec, const NodeContext& ctx) {
  LogNodeConfig cfg;
  cfg.label = display_name(spec, ctx);
  // Empty: the node's name in brackets.
  cfg.prefix = get_prop_str(spec, "logPrefix", "");
  // With the label "Orders" and no prefix set, log lines start with "[Orders]".
  if (cfg.prefix.empty()) cfg.prefix = fmt::format("[{}]", cfg.label);
  cfg.enabled = get_prop_bool(spec, "logEnabled", true);
  cfg.level = get_prop_str(spec, "logLevel", "info");
  cfg.log_template = get_prop_str(spec, "logTemplate", "");
  cfg.sample_mode = get_prop_str(spec, "sampleMode", "all");
  // The floor of 1 keeps the "every_n" sampling, which takes a remainder by this number, from
  // dividing by zero.
  cfg.sample_n = std::max<std::uint64_t>(get_prop_u64(spec, "sampleN", 10), 1);
  cfg.sample_pct = get_prop_u64(spec, "samplePct", 10);
  cfg.show_row_num = get_prop_bool(spec, "showRowNum", true);
  cfg.max_chars = get_prop_u64(spec, "maxChars", 200);
  cfg.target = get_prop_str(spec, "logTarget", "panel");
  return cfg;
}

}  // namespace kx
