/*
 * Gives a node its input rows, either from a named dataset or from the connected flow, and sends
 * its result rows on. gather_source_rows and stream_source_rows both start with open_source, which
 * checks the settings and returns a dataset, an empty optional for a flow, or an error. They then
 * read the flow themselves, the first into one list and the second batch by batch through a
 * callback. Once the reading ends, input_cut_off decides whether the input was whole or the node
 * ends as cancelled.
 */
#include "nodes/analytics/source_rows.hpp"

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "engine/rows/spent_rows.hpp"

namespace kx {

std::expected<Dataset, std::string> lane_dataset(const NodeContext& ctx, std::string_view name) {
  if (ctx.datasets) return dataset_get(*ctx.datasets, name, ctx.cancel);
  // An empty registry stands in, so a lane without datasets gets dataset_get's own answer for a
  // name it does not hold.
  DatasetRegistry none({});
  return dataset_get(none, name, ctx.cancel);
}

std::optional<std::string> source_settings_refusal(std::string_view node_type, std::string_view id,
                                                   std::string_view data_source, std::string_view dataset_name) {
  if (data_source != "materialize" || !dataset_name.empty()) return std::nullopt;
  return fmt::format("{} {}: 'Materialize' source without a dataset name. Select it in the panel.", node_type, id);
}

namespace {

// An input cut off by a stop is not the whole source: the node ends without computing.
std::string cancelled(std::string_view node_type, std::string_view id) {
  return fmt::format("{} {}: cancelled", node_type, id);
}

// The dataset of a "materialize" source (a connected input read to its end and
// dropped first), none for a flow source with an input, or the failure.
std::expected<std::optional<Dataset>, std::string> open_source(const NodeContext& ctx, std::string_view node_type,
                                                               std::optional<RowReceiver>& input,
                                                               std::string_view data_source,
                                                               std::string_view dataset_name,
                                                               std::string_view no_input_tail) {
  const std::string& id = ctx.node.node_id;
  if (data_source == "materialize") {
    // Checked before the input is read, so a wrong setting fails at once and not after the whole
    // flow has run.
    if (auto refusal = source_settings_refusal(node_type, id, data_source, dataset_name))
      return std::unexpected(std::move(*refusal));
    if (input) {
      // The flow's rows are not used here, so each batch is emptied to keep them from piling up.
      std::vector<Row> batch;
      while (input->recv_many(batch, kRowChannelCapacity, ctx.cancel) > 0) batch.clear();
      // The loop ends both at the end of the input and on a stop; this check tells the two apart.
      if (input_cut_off(*input, ctx.cancel)) return std::unexpected(cancelled(node_type, id));
    }
    auto dataset = lane_dataset(ctx, dataset_name);
    if (!dataset) return std::unexpected(std::move(dataset.error()));
    diag_line(fmt::format("[{}] {}: reads the dataset '{}' ({} rows)\n", node_type, id, dataset_name,
                          (*dataset)->rows.size()));
    return std::optional<Dataset>(std::move(*dataset));
  }
  if (!input) {
    return std::unexpected(fmt::format(
        "{} {}: no connected input. Connect a flow, or choose a Materialize dataset{}.", node_type, id, no_input_tail));
  }
  // An empty optional is a success: the caller must read the flow, and `input` is known to be set.
  return std::optional<Dataset>();
}

}  // namespace

std::expected<SourceRows, std::string> gather_source_rows(const NodeContext& ctx, std::string_view node_type,
                                                         std::optional<RowReceiver>& input,
                                                         std::string_view data_source,
                                                         std::string_view dataset_name,
                                                         std::string_view no_input_tail) {
  auto dataset = open_source(ctx, node_type, input, data_source, dataset_name, no_input_tail);
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  SourceRows source;
  // The expected holds an optional, which holds the dataset: one star tests for a dataset, two
  // reach it.
  if (*dataset) {
    source.dataset = std::move(**dataset);
    source.from_dataset = true;
    return source;
  }
  // Each call adds its rows behind those already in the list, so the loop needs no body.
  while (input->recv_many(source.owned, kRowChannelCapacity, ctx.cancel) > 0) {
  }
  if (input_cut_off(*input, ctx.cancel)) return std::unexpected(cancelled(node_type, ctx.node.node_id));
  return source;
}

std::expected<std::uint64_t, std::string> stream_source_rows(const NodeContext& ctx, std::string_view node_type,
                                                            std::optional<RowReceiver>& input,
                                                            std::string_view data_source,
                                                            std::string_view dataset_name,
                                                            const std::function<void(SourceBatch)>& each,
                                                            std::string_view no_input_tail) {
  auto dataset = open_source(ctx, node_type, input, data_source, dataset_name, no_input_tail);
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  if (*dataset) {
    // Called once even for an empty dataset, while a flow without rows makes no call.
    each(SourceBatch{(**dataset)->rows, nullptr, **dataset});
    return (**dataset)->rows.size();
  }
  std::uint64_t count = 0;
  std::vector<Row> batch;
  while (input->recv_many(batch, kRowChannelCapacity, ctx.cancel) > 0) {
    // Counted first, since `each` may move the rows out and clear the batch.
    count += batch.size();
    each(SourceBatch{batch, &batch, nullptr});
    // Rows the node left in the batch go back to the producers for reuse.
    give_back_rows(batch);
  }
  // By now `each` has seen the rows that came before the stop, so a caller must not treat what it
  // gathered as a result when this fails.
  if (input_cut_off(*input, ctx.cancel)) return std::unexpected(cancelled(node_type, ctx.node.node_id));
  return count;
}

std::string sort_fields_missing(const Row& row, std::span<const SortKey> keys) {
  std::string missing;
  for (const SortKey& key : keys) {
    // A field that is present but Null is not missing.
    if (row_get(row, key.field)) continue;
    if (!missing.empty()) missing += ", ";
    missing += key.field;
  }
  return missing;
}

std::uint64_t send_result_rows(RowSender& output, std::vector<Row>& rows, std::stop_token cancel) {
  std::uint64_t sent = 0;
  for (Row& row : rows) {
    // A count below rows.size() tells the caller that sending ended early. Sent rows stay in the
    // list as moved-from entries.
    if (output.send(std::move(row), cancel) != SendStatus::Sent) break;
    ++sent;
  }
  return sent;
}

}  // namespace kx
