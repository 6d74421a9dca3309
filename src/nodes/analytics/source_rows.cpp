#include "nodes/analytics/source_rows.hpp"

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"

namespace kx {

std::expected<Dataset, std::string> lane_dataset(const NodeContext& ctx, std::string_view name) {
  if (ctx.datasets) return dataset_get(*ctx.datasets, name, ctx.cancel);
  DatasetRegistry none({});
  return dataset_get(none, name, ctx.cancel);
}

std::expected<SourceRows, std::string> gather_source_rows(const NodeContext& ctx, std::string_view node_type,
                                                         std::optional<RowReceiver>& input,
                                                         std::string_view data_source,
                                                         std::string_view dataset_name,
                                                         std::string_view no_input_tail) {
  const std::string& id = ctx.node.node_id;
  SourceRows source;
  std::vector<Row> batch;
  if (data_source == "materialize") {
    if (dataset_name.empty()) {
      return std::unexpected(fmt::format(
          "{} {}: 'Materialize' source without a dataset name. Select it in the panel.", node_type, id));
    }
    if (input) {
      while (input->recv_many(batch, kRowChannelCapacity, ctx.cancel) > 0) batch.clear();
    }
    auto dataset = lane_dataset(ctx, dataset_name);
    if (!dataset) return std::unexpected(std::move(dataset.error()));
    source.dataset = std::move(*dataset);
    source.from_dataset = true;
    diag_line(fmt::format("[{}] {}: reads the dataset '{}' ({} rows)\n", node_type, id, dataset_name,
                          source.rows().size()));
    return source;
  }
  if (!input) {
    return std::unexpected(fmt::format(
        "{} {}: no connected input. Connect a flow, or choose a Materialize dataset{}.", node_type, id, no_input_tail));
  }
  while (input->recv_many(source.owned, kRowChannelCapacity, ctx.cancel) > 0) {
  }
  return source;
}

std::string sort_fields_missing(const Row& row, std::span<const SortKey> keys) {
  std::string missing;
  for (const SortKey& key : keys) {
    if (row_get(row, key.field)) continue;
    if (!missing.empty()) missing += ", ";
    missing += key.field;
  }
  return missing;
}

std::uint64_t send_result_rows(RowSender& output, std::vector<Row>& rows, std::stop_token cancel) {
  std::uint64_t sent = 0;
  for (Row& row : rows) {
    if (output.send(std::move(row), cancel) != SendStatus::Sent) break;
    ++sent;
  }
  return sent;
}

}  // namespace kx
