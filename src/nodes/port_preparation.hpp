// Port arrangement of the node kinds whose bodies take more than a main input and
// output: the TMap node's lookup inputs and outputs by id, and the union node's
// ordered input list. Plain functions over the ports of one call.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/node_context.hpp"

namespace kx {

struct TmapPorts {
  std::vector<RowReceiver> lookups;  // in the order of the config's "lookups"
  RowReceiver main;
  std::vector<RowSender> outputs;    // in the order of the config's "outputs"
};

// Reads spec["config"]: each lookup id takes its input port or an input at its end;
// the main input is "input_main", else the node's main input; each output id takes
// its output port or a discarding output, and without output ids the main output
// (or a discarding one) is the only output. Fails with
// "tmap {} requires a connected main input".
std::expected<TmapPorts, std::string> prepare_tmap_ports(const NodeContext& ctx, InputPorts& inputs,
                                                         OutputPorts& outputs);

using OrderedInputs = std::vector<std::pair<std::string, RowReceiver>>;

// "input_main" first; then the ports named by the "id" texts of config.union_inputs,
// in array order; then every other input by port name in byte order. Each port
// taken leaves `inputs`.
OrderedInputs union_input_order(const Json& config, InputPorts& inputs);

}  // namespace kx
