// The source of the nodes that read their whole input before they compute
// (aggregate, window, pivot): the main input flow read to its end, or a lane
// dataset published by a Materialize node. A dataset's rows are shared read-only
// and not copied; flow rows are owned. Runs on the node's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"
#include "engine/rows/sort_key.hpp"

namespace kx {

struct SourceRows {
  std::vector<Row> owned;  // rows of the flow
  Dataset dataset;         // set when the rows come from a lane dataset
  bool from_dataset = false;

  std::span<const Row> rows() const {
    return dataset ? std::span<const Row>(dataset->rows) : std::span<const Row>(owned);
  }
};

// The lane dataset of that name, waiting while it is pending; a lane without
// datasets declares none.
std::expected<Dataset, std::string> lane_dataset(const NodeContext& ctx, std::string_view name);

// The settings refusal of a source: `data_source` exactly "materialize" with an
// empty `dataset_name` gives "{type} {id}: 'Materialize' source without a dataset
// name. Select it in the panel."; none otherwise. Part of a node's settings reading.
std::optional<std::string> source_settings_refusal(std::string_view node_type, std::string_view id,
                                                   std::string_view data_source, std::string_view dataset_name);

// `data_source` exactly "materialize": an empty `dataset_name` fails with
// "{type} {id}: 'Materialize' source without a dataset name. Select it in the
// panel."; a connected input is read to its end and its rows dropped; then the
// dataset is awaited (its failure text passed on) and
// "[{type}] {id}: reads the dataset '{}' ({} rows)" goes to standard error.
// Any other source: without an input fails with
// "{type} {id}: no connected input. Connect a flow, or choose a Materialize
// dataset{no_input_tail}."; else the input is read to its end, rows in order.
std::expected<SourceRows, std::string> gather_source_rows(const NodeContext& ctx, std::string_view node_type,
                                                         std::optional<RowReceiver>& input,
                                                         std::string_view data_source,
                                                         std::string_view dataset_name,
                                                         std::string_view no_input_tail = {});

// One batch of source rows. `owned` is the list holding `rows` when they are flow
// rows, which the node may move out of; null for a dataset's shared rows, which
// `dataset` then holds (keep it to keep the rows).
struct SourceBatch {
  std::span<const Row> rows;
  std::vector<Row>* owned = nullptr;
  Dataset dataset;
};

// As gather_source_rows, but the rows are handed to `each` as they arrive, a batch
// at a time (a dataset's rows in one call), and not kept: flow rows still in the
// batch afterwards are given back for reuse (a node that moves rows out clears the
// batch). Gives the number of rows.
std::expected<std::uint64_t, std::string> stream_source_rows(const NodeContext& ctx, std::string_view node_type,
                                                            std::optional<RowReceiver>& input,
                                                            std::string_view data_source,
                                                            std::string_view dataset_name,
                                                            const std::function<void(SourceBatch)>& each,
                                                            std::string_view no_input_tail = {});

// The sort fields that `row` lacks, joined with ", "; empty when it has them all.
std::string sort_fields_missing(const Row& row, std::span<const SortKey> keys);

// Sends the rows in order, one at a time, until the receiver is gone; gives the
// number sent.
std::uint64_t send_result_rows(RowSender& output, std::vector<Row>& rows, std::stop_token cancel);

}  // namespace kx
