// The parameter row of a source node: the source's main input may carry at most
// one row, which the node may use to fill in its settings for the run. Called from
// the node's own thread; consumes the receiver.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/exec/row_channel.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Reads the input to its end (none at once without an input) and gives its only
// row, or none when no row arrived. Two or more rows fail with the text naming the
// node kind, the node and the count. Later rows are dropped on arrival. A stop
// request ends the wait as if the input had ended.
std::expected<std::optional<Row>, std::string> collect_input_rows(std::string_view node_id,
                                                                  std::string_view node_type,
                                                                  std::optional<RowReceiver> input,
                                                                  std::stop_token stop = {});

}  // namespace kx
