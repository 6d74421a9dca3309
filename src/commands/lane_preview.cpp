/*
 * Turns text arguments into a PreviewRequest, runs the lane up to one node and writes the result
 * as JSON text. Plan, ports and refusals are read first, so a malformed argument is answered
 * before anything is registered or run. During the run its stop signal stands in the run registry
 * under the run id. The answer is then assembled, masked as one tree and dumped.
 */
#include "commands/lane_preview.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commands/json_text_args.hpp"
#include "engine/exec/preview_run.hpp"
#include "engine/exec/run_registry.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/plan/plan.hpp"
#include "engine/rows/row_json.hpp"
#include "engine/secrets/secret_store.hpp"
#include "nodes/node_dispatch.hpp"
#include "nodes/preview_roles.hpp"

namespace kx::cmd {
namespace {

// The tagged form keeps exact decimals distinct from plain JSON numbers.
Json rows_json(const std::vector<Row>& rows) {
  Json out = Json::array();
  for (const Row& row : rows) out.push_back(row_to_json_tagged(row));
  return out;
}

// Every text of the answer with the secret values the run resolved written "***", as
// the event bus writes its events.
void mask_texts(Json& value) {
  if (value.is_string()) {
    value = mask_secret_values(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Iterating over an object visits its values, so member names stay unmasked; numbers, booleans
    // and null pass through unchanged.
    for (Json& item : value) mask_texts(item);
  }
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Absent parts become null instead of being dropped, so the reply has the same top-level keys for
// each result.
Json result_json(const PreviewResult& result) {
  Json ports = Json::array();
  for (const PreviewPort& port : result.ports)
    ports.push_back(Json{{"port", port.port}, {"rows", rows_json(port.rows)}, {"total", port.total}});
  Json writes(nullptr);
  if (result.writes)
    writes = Json{{"targets", result.writes->targets},
                  {"rows", rows_json(result.writes->rows)},
                  {"total", result.writes->total}};
  Json sources = Json::array();
  for (const PreviewSource& s : result.sources)
    sources.push_back(Json{{"node_id", s.node_id}, {"label", s.label}, {"rows", s.rows}, {"cut", s.cut}});
  Json logs = Json::array();
  for (const PreviewLog& log : result.logs)
    logs.push_back(Json{{"node_id", log.node_id}, {"level", log.level}, {"message", log.message}});
  return Json{{"ports", std::move(ports)},
              {"inputs", result.inputs},
              {"writes", std::move(writes)},
              {"sources", std::move(sources)},
              {"logs", std::move(logs)},
              {"error", optional_text(result.error)},
              {"unavailable", optional_text(result.unavailable)}};
}

// Absent or blank text gives an empty list. One wrong element refuses the whole argument: ["out",
// 3] is an error, not a list of one port.
std::expected<std::vector<std::string>, std::string> read_ports(const std::optional<std::string>& text) {
  std::vector<std::string> ports;
  if (!text || is_blank_text(*text)) return ports;
  auto array = read_json_array_text(*text);
  if (!array) return std::unexpected(fmt::format("invalid ports: {}", array.error()));
  for (const Json& port : *array) {
    if (!port.is_string()) return std::unexpected(std::string("invalid ports: a port is not a text"));
    ports.push_back(port.get<std::string>());
  }
  return ports;
}

// Follows the same rule as read_ports: blank means none, and a single message that is not a text
// fails the call, naming its node.
std::expected<std::map<std::string, std::string>, std::string> read_refusals(
    const std::optional<std::string>& text) {
  std::map<std::string, std::string> refusals;
  if (!text || is_blank_text(*text)) return refusals;
  auto object = read_json_object_text(*text);
  if (!object) return std::unexpected(fmt::format("invalid refusals: {}", object.error()));
  for (const auto& [node_id, message] : object->items()) {
    if (!message.is_string())
      return std::unexpected(fmt::format("invalid refusals: the one of '{}' is not a text", node_id));
    refusals.emplace(node_id, message.get<std::string>());
  }
  return refusals;
}

}  // namespace

CommandReply engine_preview_lane(std::string plan_json, std::string node_id,
                                 std::optional<std::string> ports_json,
                                 std::optional<std::string> refusals_json, std::optional<std::uint32_t> limit,
                                 std::optional<std::string> run_id) {
  auto plan = parse_plan(plan_json);
  if (!plan) return std::unexpected(fmt::format("Invalid plan: {}", plan.error()));
  auto ports = read_ports(ports_json);
  if (!ports) return std::unexpected(std::move(ports.error()));
  auto refusals = read_refusals(refusals_json);
  if (!refusals) return std::unexpected(std::move(refusals.error()));

  PreviewRequest request;
  request.plan = std::move(*plan);
  request.node_id = std::move(node_id);
  request.ports = std::move(*ports);
  request.refusals = std::move(*refusals);
  // No limit gives 20, 0 gives 1 and 50000 gives 10000. The explicit size_t lets the 32-bit limit
  // and the bounds share one type.
  request.source_rows =
      limit ? std::clamp<std::size_t>(*limit, 1, kLanePreviewMaxRows) : kLanePreviewDefaultRows;
  request.shown_rows = kLanePreviewShownRows;

  // Previews without an id share the name "preview", so the id alone does not tell them apart;
  // remove below is given the signal as well.
  const std::string id = run_id && !run_id->empty() ? *run_id : std::string("preview");
  const StopSignal stop;
  // Registered before the run begins, so that a stop under this id can find the signal from the
  // first step on.
  run_registry().insert(id, stop);
  PreviewResult result = run_preview(request, id, stop, &node_dispatch, &node_preview_role);
  run_registry().remove(id, stop);
  Json answer = result_json(result);
  // Must come before the dump: there a secret such as a"b is written a\"b and would no longer
  // match its stored value.
  mask_texts(answer);
  return Json(json_dump(answer));
}

}  // namespace kx::cmd
