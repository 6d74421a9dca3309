#include "connect/writes/master_detail_pass.hpp"

#include "connect/writes/row_writer.hpp"
#include "connect/writes/sink_db_request.hpp"

namespace kx {

std::expected<MasterDetailCounts, std::string> master_detail_pass_rows(const NodeIdentity& node,
                                                                      const PoolHandle& pool,
                                                                      const SinkDbConfig& c, RowReceiver& input,
                                                                      const RowSender* output,
                                                                      WriteClock::time_point start,
                                                                      std::stop_token stop,
                                                                      const BeforeFirstRow& before_first) {
  auto store = pool_key_store(pool, stop);
  MasterDetailState state = master_detail_state(c);
  auto last_report = WriteClock::now();
  bool first_done = !before_first;
  auto run_first = [&](bool input_ended) -> std::expected<void, std::string> {
    if (first_done) return {};
    first_done = true;
    return before_first(input_ended);
  };
  while (auto row = input.recv(stop)) {
    if (auto ok = run_first(false); !ok) return std::unexpected(ok.error());
    ++state.counts.rows_in;
    Json object = sink_db_row_object(c, *row);
    auto done = master_detail_row(state, *store, node, std::move(*row), object, start);
    if (!done) return std::unexpected(done.error());
    if (*done && output) {
      SendStatus sent = output->send(std::move(**done), stop);
      if (sent == SendStatus::Closed) return state.counts;
      if (sent == SendStatus::Cancelled) break;
    }
    master_detail_progress(node, state.counts, start, last_report);
  }
  if (stop.stop_requested()) return std::unexpected(kWriteStopped);
  if (auto ok = run_first(true); !ok) return std::unexpected(ok.error());
  return state.counts;
}

}  // namespace kx
