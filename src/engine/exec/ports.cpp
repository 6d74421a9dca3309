/*
 * Moves channel ends out of a node's port maps, reads port ids from a TMap config, and turns a
 * tagged batch into one send per run of equal indexes. Taking a port erases it, so what stays in
 * the map is still to be handled.
 */
#include "engine/exec/ports.hpp"

namespace kx {
namespace {

// Anything of the wrong shape is skipped, so a result's position can be lower than its element's
// position in the array.
std::vector<std::string> string_members(const Json& config, const char* array, const char* key) {
  std::vector<std::string> ids;
  if (!config.is_object()) return ids;
  auto it = config.find(array);
  if (it == config.end() || !it->is_array()) return ids;
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    auto id = element.find(key);
    if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

std::optional<RowReceiver> take_main_input(InputPorts& inputs) {
  auto it = inputs.find("input");
  if (it == inputs.end()) it = inputs.begin();
  if (it == inputs.end()) return std::nullopt;
  RowReceiver receiver = std::move(it->second);
  inputs.erase(it);
  return receiver;
}

std::optional<RowSender> take_main_output(OutputPorts& outputs) {
  auto it = outputs.find("output");
  if (it == outputs.end()) {
    // With only "catch" or "reject" present the scan finds nothing and this entry stands.
    it = outputs.begin();
    for (auto scan = outputs.begin(); scan != outputs.end(); ++scan) {
      if (scan->first != "catch" && scan->first != "reject") {
        it = scan;
        break;
      }
    }
  }
  if (it == outputs.end()) return std::nullopt;
  RowSender sender = std::move(it->second);
  outputs.erase(it);
  return sender;
}

std::vector<std::string> tmap_output_ids(const Json& config) { return string_members(config, "outputs", "output_id"); }

std::vector<std::string> tmap_lookup_ids(const Json& config) { return string_members(config, "lookups", "input_id"); }

RoutedSendResult send_routed_rows(RoutedBatch& batch, const std::vector<RowSender>& senders, std::stop_token stop) {
  RoutedSendResult result;
  if (batch.empty()) return result;
  RoutedBatch pairs;
  // Emptying the caller's batch first keeps it reusable on each later return.
  pairs.swap(batch);
  batch.reserve(kRoutedBatchSize);
  // Once a stop is requested nothing more goes out, so what each output got is a
  // prefix of its rows: a later, smaller group must not slip in after one dropped.
  if (stop.stop_requested()) return result;
  std::size_t i = 0;
  while (i < pairs.size()) {
    std::size_t index = pairs[i].first;
    // Only neighbours are grouped: indexes 1, 1, 0, 1 make three sends, of 2, 1 and 1 rows.
    std::vector<Row> group;
    while (i < pairs.size() && pairs[i].first == index) group.push_back(std::move(pairs[i++].second));
    if (index >= senders.size()) continue;
    std::size_t size = group.size();
    const SendStatus status = send_rows(senders[index], std::move(group), stop);
    if (status == SendStatus::Sent) {
      // A first send to index 2 gives counts {0, 0, n}.
      if (result.counts.size() <= index) result.counts.resize(index + 1, 0);
      result.counts[index] += size;
    } else if (status == SendStatus::Closed) {
      result.closed = true;
    } else {
      break;
    }
  }
  return result;
}

}  // namespace kx
