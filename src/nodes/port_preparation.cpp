/*
 * Turns a node's named ports into the ordered receivers and senders its work runs on, for a tmap
 * and for a union. Ports are moved out of the caller's maps and their entries erased, so a port is
 * handed out once and what stays in a map is still unclaimed.
 */
#include "nodes/port_preparation.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kx {
namespace {

std::optional<RowReceiver> take_input(InputPorts& inputs, const std::string& name) {
  auto it = inputs.find(name);
  if (it == inputs.end()) return std::nullopt;
  RowReceiver rx = std::move(it->second);
  inputs.erase(it);
  return rx;
}

}  // namespace

std::expected<TmapPorts, std::string> prepare_tmap_ports(const NodeContext& ctx, InputPorts& inputs,
                                                         OutputPorts& outputs) {
  Json config;
  if (ctx.spec.is_object()) {
    if (auto it = ctx.spec.find("config"); it != ctx.spec.end()) config = *it;
  }
  TmapPorts ports;
  // One receiver is pushed per configured id, so lookups[i] belongs to the i-th id; an unconnected
  // or repeated id gets a closed input, which keeps the positions aligned.
  for (const std::string& id : tmap_lookup_ids(config)) {
    auto rx = take_input(inputs, id);
    ports.lookups.push_back(rx ? std::move(*rx) : closed_input());
  }
  if (auto rx = take_input(inputs, "input_main")) {
    ports.main = std::move(*rx);
  } else if (auto main = take_main_input(inputs)) {
    // Reached only without an "input_main" port; the lookups have already left the map, so none of
    // them can be taken as the main input.
    ports.main = std::move(*main);
  } else {
    return std::unexpected(fmt::format("tmap {} requires a connected main input", ctx.node.node_id));
  }
  const std::vector<std::string> output_ids = tmap_output_ids(config);
  for (const std::string& id : output_ids) {
    auto it = outputs.find(id);
    if (it == outputs.end()) {
      ports.outputs.push_back(discard_output());
    } else {
      ports.outputs.push_back(std::move(it->second));
      outputs.erase(it);
    }
  }
  if (output_ids.empty()) {
    auto main = take_main_output(outputs);
    ports.outputs.push_back(main ? std::move(*main) : discard_output());
  }
  return ports;
}

// Order is "input_main", then the ids in "union_inputs", then the rest by name: with ports a, b,
// c, input_main and a list of c, a, the result is input_main, c, a, b. Listed ids that are
// unconnected or repeated are skipped.
OrderedInputs union_input_order(const Json& config, InputPorts& inputs) {
  OrderedInputs order;
  if (auto rx = take_input(inputs, "input_main")) order.emplace_back("input_main", std::move(*rx));
  if (config.is_object()) {
    auto list = config.find("union_inputs");
    if (list != config.end() && list->is_array()) {
      for (const Json& element : *list) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        std::string name = id->get<std::string>();
        if (auto rx = take_input(inputs, name)) order.emplace_back(std::move(name), std::move(*rx));
      }
    }
  }
  // Names are copied first because take_input erases from the map, which must not happen while
  // iterating over it; sorting makes the order independent of the map's own.
  std::vector<std::string> rest;
  rest.reserve(inputs.size());
  for (const auto& [name, rx] : inputs) rest.push_back(name);
  std::sort(rest.begin(), rest.end());
  for (std::string& name : rest) {
    auto rx = take_input(inputs, name);
    order.emplace_back(std::move(name), std::move(*rx));
  }
  return order;
}

}  // namespace kx
