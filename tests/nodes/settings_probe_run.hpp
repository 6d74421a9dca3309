// Runs one node through the dispatcher as the settings probe does: its input ports
// closed, its outputs unread, the reading of its settings handed over at the end of
// that reading.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/settings_boundary.hpp"
#include "nodes/node_dispatch.hpp"
#include <gtest/gtest.h>

#include "nodes/node_test_support.hpp"

namespace kx::test {

struct ProbeRun {
  NodeOutcome outcome;
  SettingsReading reading;
};

inline ProbeRun probe_node(const std::string& type, Json spec,
                           const std::vector<std::string>& inputs = {"input"},
                           const std::vector<std::string>& outputs = {"output"}) {
  NodeCall call;
  call.node_type = type;
  call.ctx = node_context(type, "n1");
  call.ctx.spec = std::move(spec);
  call.ctx.settings_probe = std::make_shared<SettingsReading>();
  std::vector<RowReceiver> unread;
  for (const std::string& port : inputs) call.inputs.emplace(port, ended_input({}));
  for (const std::string& port : outputs) {
    auto [tx, rx] = row_channel(1);
    call.outputs.emplace(port, std::move(tx));
    unread.push_back(std::move(rx));
  }
  auto reading = call.ctx.settings_probe;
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

// The defaults the reading applied to `key`; {"<not read>"} when it never read it.
inline std::vector<std::string> read_defaults(const UsedProps::Readings& readings, const std::string& key) {
  auto it = readings.find(key);
  return it == readings.end() ? std::vector<std::string>{"<not read>"} : it->second;
}

}  // namespace kx::test
