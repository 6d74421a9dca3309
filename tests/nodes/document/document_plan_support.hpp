// Lanes of document nodes run through the engine's dispatcher: a CSV read by a
// file source feeds the node under test, whose ports end in collecting nodes.
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/source_paths.hpp"
#include "engine/exec/lane_executor.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/row_node_harness.hpp"

namespace kx::test {

// Rows that reached each "collect" node, by node id.
inline std::map<std::string, std::vector<Row>>& collected_rows() {
  static std::map<std::string, std::vector<Row>> rows;
  return rows;
}
inline std::mutex& collected_mutex() {
  static std::mutex m;
  return m;
}

inline NodeOutcome collecting_dispatch(NodeCall call) {
  if (call.node_type != "collect") return node_dispatch(std::move(call));
  auto input = take_main_input(call.inputs);
  std::vector<Row> rows;
  while (input) {
    auto row = input->recv(call.ctx.cancel);
    if (!row) break;
    rows.push_back(std::move(*row));
  }
  const std::uint64_t n = rows.size();
  std::lock_guard lock(collected_mutex());
  collected_rows()[call.ctx.node.node_id] = std::move(rows);
  return NodeStats{n, 0, 0, 0, std::nullopt};
}

struct DocumentLane {
  TempFolder tmp;
  LanePlan lane;

  // A file source "src" reading `csv` into node "doc" of `type` with `config`.
  DocumentLane(const std::string& csv, const std::string& type, Json config) {
    const std::string path = (tmp.path / "in.csv").string();
    std::ofstream(path, std::ios::binary) << csv;
    lane.lane_id = "L-" + type;
    lane.label = "lane";
    lane.nodes.push_back(NodePlan{"src", "source_file", "Read", Json::object(),
                                  Json{{"props", Json{{"format", "csv"}, {"path", path}}}}});
    lane.nodes.push_back(NodePlan{"doc", type, "Doc", config, Json{{"props", Json::object()}, {"config", config}}});
    lane.edges.push_back(EdgePlan{"e-src", "src", "output", "doc", "input"});
  }

  // Port `port` of "doc" ends in collecting node `collector`.
  void collect(const std::string& port, const std::string& collector) {
    lane.nodes.push_back(NodePlan{collector, "collect", collector, Json::object(), Json::object()});
    lane.edges.push_back(EdgePlan{"e-" + collector, "doc", port, collector, "input"});
  }

  LaneOutcome run(const std::string& run_id) {
    testing::internal::CaptureStderr();
    LaneOutcome outcome = execute_lane(run_id, lane, {}, {}, StopSignal{}, collecting_dispatch);
    testing::internal::GetCapturedStderr();
    return outcome;
  }
};

inline std::vector<std::string> collected(const std::string& collector) {
  std::lock_guard lock(collected_mutex());
  return render_rows(collected_rows()[collector]);
}

// The text of `field` in every row a collector received.
inline std::vector<std::string> collected_texts(const std::string& collector, const std::string& field) {
  std::lock_guard lock(collected_mutex());
  std::vector<std::string> out;
  for (const Row& row : collected_rows()[collector]) {
    const Value* v = row_get(row, field);
    out.push_back(v ? value_to_text(*v) : "<absent>");
  }
  return out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string document_fixture(const std::string& name) {
  return read_text(std::string(kx::test_paths::source_dir()) + "/tests/fixtures/documents/" + name);
}

}  // namespace kx::test
