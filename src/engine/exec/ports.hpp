// Node ports: the connected input and output ports a node task receives, the rules
// by which a node body picks its main input and output, the port names of a TMap
// node, and the routed batch send that routing nodes use to spread rows over
// several outputs. Plain functions over values the caller owns; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/exec/row_channel.hpp"
#include "engine/json/json.hpp"

namespace kx {

using InputPorts = std::unordered_map<std::string, RowReceiver>;
using OutputPorts = std::unordered_map<std::string, RowSender>;

struct NodePorts {
  InputPorts inputs;    // main one normally "input"
  OutputPorts outputs;  // main one normally "output"; side ports "reject", "catch", "error_out", ...
};

// "input" when present, else any one entry; removed from the map.
std::optional<RowReceiver> take_main_input(InputPorts& inputs);
// "output" when present, else an entry named neither "catch" nor "reject", else
// whatever is left; removed from the map.
std::optional<RowSender> take_main_output(OutputPorts& outputs);

// The texts "output_id" of the config's "outputs" array, in array order.
std::vector<std::string> tmap_output_ids(const Json& config);
// The texts "input_id" of the config's "lookups" array, in array order.
std::vector<std::string> tmap_lookup_ids(const Json& config);

// Rows tagged with the position of their output in the caller's sender list.
using RoutedBatch = std::vector<std::pair<std::size_t, Row>>;
// A channel's capacity: a routed batch crosses to its receiver as one list.
inline constexpr std::size_t kRoutedBatchSize = 1000;

struct RoutedSendResult {
  std::vector<std::uint64_t> counts;  // rows sent per output index, up to the last used
  bool closed = false;                // some output's receiver was gone
};

// Sends each run of consecutive rows for one output with one send_rows call; the
// batch is left empty with room for kRoutedBatchSize pairs. Rows for an index without a sender
// are dropped uncounted; a gone receiver only sets `closed`. On a stop request the
// rest of the batch is dropped, also in later calls, so each output gets a prefix.
RoutedSendResult send_routed_rows(RoutedBatch& batch, const std::vector<RowSender>& senders,
                                  std::stop_token stop = {});

}  // namespace kx
