// The end of a node's settings reading. Every node body reads all its settings
// first (before any input row, connection, file or channel), returns a refusal of
// them as its start failure, and then calls `settings_read`: that writes the
// report of the props not read and, when the node runs under the settings probe,
// hands over what was read. Callable from any node thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// What one node's settings reading took: the props keys with the defaults their
// readers applied, and the top-level `config` keys and `resource` keys read.
struct SettingsReading {
  bool reached = false;  // the body got as far as `settings_read`
  UsedProps::Readings props;
  UsedProps::Readings config;
  UsedProps::Readings resource;
};

// Reports the props not read (standard error). Under the settings probe it also
// fills the probe's reading and returns true: the body then ends at once, without
// a row, a connection or a file. False in a real run.
bool settings_read(const NodeContext& ctx, const NodeSpec& spec, std::string_view node_type);

}  // namespace kx
