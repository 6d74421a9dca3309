// Runs one node through the engine's dispatcher under the settings probe: its input
// ports ended, its output ports unread, nothing else at hand (no bridge ends, no
// datasets). Gives the node's outcome and what its settings reading took.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
                           const std::vector<std::string>& inputs = {"input"},
                           const std::vector<std::string>& outputs = {"output"}) {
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
  NodeOutcome outcome = node_dispatch(std::move(call));
  return {std::move(outcome), *reading};
}

// Checks how the run ended: refused before the end of its reading with `refusal`, or,
// for an empty `refusal`, at that end. Answers whether the reading is there to check.
inline bool probe_ended(const ProbeRun& run, const std::string& refusal) {
  if (!refusal.empty()) {
    EXPECT_FALSE(run.reading.reached);
    EXPECT_EQ(run.outcome ? std::string("<no refusal>") : run.outcome.error(), refusal);
    return false;
  }
  EXPECT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_TRUE(run.reading.reached);
  return run.outcome.has_value() && run.reading.reached;
}

// The node refuses its settings with `refusal` before the end of their reading.
inline void expect_refused_in_reading(const std::string& type, Json spec, const std::string& refusal) {
  probe_ended(probe_node(type, std::move(spec)), refusal);
}

// The defaults the reading applied to `key`; {"<not read>"} when it never read it.
inline std::vector<std::string> read_defaults(const UsedProps::Readings& readings, const std::string& key) {
  auto it = readings.find(key);
  return it == readings.end() ? std::vector<std::string>{"<not read>"} : it->second;
}

// The keys of readings, in order.
inline std::vector<std::string> keys_of(const UsedProps::Readings& readings) {
  std::vector<std::string> keys;
  for (const auto& [key, defaults] : readings) keys.push_back(key);
  return keys;
}

}  // namespace kx::test
