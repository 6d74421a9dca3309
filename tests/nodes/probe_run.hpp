// Runs one node through the engine's dispatcher under the settings probe: its
// input port ended and its output ports unread, nothing else at hand (no bridge
// ends, no datasets). Gives the node's outcome and what its settings reading took.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/settings_boundary.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/node_test_support.hpp"

namespace kx::test {

struct ProbeRun {
  NodeOutcome outcome;
  SettingsReading reading;
};

// `spec` is the node's settings envelope; `config` its plan config.
inline ProbeRun probe_node(const std::string& type, Json spec, Json config = Json(),
                           std::vector<std::string> inputs = {"input"}, std::vector<std::string> outputs = {"output"}) {
  NodeCall call;
  call.node_type = type;
  call.ctx = node_context(type, "n1", Json::object(), std::move(config));
  call.ctx.spec = std::move(spec);
  auto reading = std::make_shared<SettingsReading>();
  call.ctx.settings_probe = reading;
  std::vector<RowReceiver> unread;
  for (const std::string& port : inputs) call.inputs.emplace(port, ended_input({}));
  for (const std::string& port : outputs) {
    auto [tx, rx] = row_channel(1);
    call.outputs.emplace(port, std::move(tx));
    unread.push_back(std::move(rx));
  }
  ProbeRun run{node_dispatch(std::move(call)), {}};
  run.reading = *reading;
  return run;
}

// The node refuses its settings with `refusal` before the end of their reading.
inline void expect_refused_in_reading(const std::string& type, Json spec, const std::string& refusal) {
  const ProbeRun run = probe_node(type, std::move(spec));
  ASSERT_FALSE(run.outcome.has_value()) << refusal;
  EXPECT_EQ(run.outcome.error(), refusal);
  EXPECT_FALSE(run.reading.reached) << refusal;
}

// The keys of readings, in order.
inline std::vector<std::string> keys_of(const UsedProps::Readings& readings) {
  std::vector<std::string> keys;
  for (const auto& [key, defaults] : readings) keys.push_back(key);
  return keys;
}

}  // namespace kx::test
