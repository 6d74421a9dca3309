// Plans of one lane for the runner's service tests: a node as the studio compiles it,
// and a source wired to a sink.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime_test_util.hpp"

namespace kx::runtime_test {

inline Json plan_node(const std::string& id, const std::string& type, Json props, Json extra = Json::object()) {
  Json spec = std::move(extra);
  spec["props"] = std::move(props);
  return Json{{"node_id", id}, {"node_type", type}, {"label", id}, {"config", Json::object()}, {"spec", spec}};
}

// `source` (id "in") -> `sink` (id "out"), with the error handler the designer gives
// every lane.
inline Json one_lane(const std::string& run_id, Json source, Json sink) {
  Json plan{{"run_id", run_id}, {"bridges", Json::array()}};
  Json errors = plan_node("errors", "error_handler", {{"rules", "[]"}});
  plan["lanes"] = Json::array({Json{{"lane_id", "main"},
                                    {"label", "Main"},
                                    {"variables", Json::object()},
                                    {"nodes", Json::array({std::move(source), std::move(sink), std::move(errors)})},
                                    {"edges", Json::array({Json{{"edge_id", "e1"},
                                                                {"source_node", "in"},
                                                                {"source_handle", "output"},
                                                                {"target_node", "out"},
                                                                {"target_handle", "input"}}})}}});
  return plan;
}

inline bool printed(const ChildResult& r, std::string_view text) { return r.out.find(text) != std::string::npos; }

}  // namespace kx::runtime_test
