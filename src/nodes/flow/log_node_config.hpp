// The log node's settings, read once when the node starts. Pure function apart from
// the envelope's record of keys read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

struct LogNodeConfig {
  std::string label;          // config "displayName", else the node's label, else "Log"
  std::string prefix;         // "logPrefix", default "[{label}]"
  bool enabled = true;        // "logEnabled"
  std::string level;          // "logLevel", default "info"
  std::string log_template;   // "logTemplate", default empty
  std::string sample_mode;    // "sampleMode", default "all"
  std::uint64_t sample_n = 10;     // "sampleN"; 0 is taken as 1
  std::uint64_t sample_pct = 10;   // "samplePct"; not clamped
  bool show_row_num = true;        // "showRowNum"
  std::uint64_t max_chars = 200;   // "maxChars"; 0: no limit
  std::string target;              // "logTarget", default "panel"
};

// Never fails: unreadable values take their defaults.
LogNodeConfig log_node_config(const NodeSpec& spec, const NodeContext& ctx);

}  // namespace kx
