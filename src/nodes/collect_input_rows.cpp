/*
 * Drains the input channel and judges only at its end, by the row count: none, one row to return,
 * or an error that quotes the total.
 */
#include "nodes/collect_input_rows.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace kx {

std::expected<std::optional<Row>, std::string> collect_input_rows(std::string_view node_id,
                                                                  std::string_view node_type,
                                                                  std::optional<RowReceiver> input,
                                                                  std::stop_token stop) {
  if (!input) return std::optional<Row>();
  std::uint64_t count = 0;
  std::optional<Row> first;
  // Reading goes on after a second row, so the error gives the full count: five rows are reported
  // as 5, not 2. Only the first is kept.
  while (auto row = input->recv(stop)) {
    if (++count == 1) first = std::move(*row);
  }
  if (count >= 2) {
    return std::unexpected(fmt::format(
        "{} {}: {} rows arrived on the input, but a source node is configured with a SINGLE parameter row. "
        "Reduce the upstream flow to one row (for example with an aggregate or a filter), or disconnect the "
        "edge and configure the node from the panel.",
        node_type, node_id, count));
  }
  return first;
}

}  // namespace kx
