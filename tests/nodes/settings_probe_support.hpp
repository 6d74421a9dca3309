// Runs one node with its input rows through the dispatcher under the settings probe:
// what its settings reading took (props with the defaults applied, config keys) and
// how it ended.
#pragma once

#include <memory>

#include "engine/exec/settings_boundary.hpp"
#include "nodes/analytics/analytics_test_support.hpp"
#include "nodes/settings_probe_run.hpp"

namespace kx::test {

// One reading as JSON: each key with the defaults applied to it.
inline Json readings_json(const UsedProps::Readings& readings) {
  Json out = Json::object();
  for (const auto& [key, defaults] : readings) out[key] = defaults;
  return out;
}

// A node under the probe sends no row.
inline ProbeRun probe(NodeRunSetup setup) {
  setup.probe = std::make_shared<SettingsReading>();
  auto reading = setup.probe;
  auto run = run_node(std::move(setup));
  EXPECT_TRUE(run.rows.empty());
  return {std::move(run.outcome), *reading};
}

}  // namespace kx::test
