// The steps every master-detail writer takes for one master row: the key from the
// identity map, else (insert mode) from a matching row already in the table, else from
// writing the row alone with the key column returned; then the key remembered and set on
// the row under the output field. A row that the database refuses under "skip" is
// counted rejected, logged once on the node's panel and not forwarded: its detail rows
// would otherwise carry a Null key. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "connect/writes/identity_map.hpp"
#include "connect/writes/master_key_store.hpp"
#include "connect/writes/sink_db_config.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct MasterDetailCounts {
  std::uint64_t rows_in = 0;
  std::uint64_t rows_out = 0;       // rows the database wrote
  std::uint64_t rows_rejected = 0;  // rows refused under "skip"
  std::uint32_t query_count = 0;    // one-row writes made
};

struct MasterDetailState {
  const SinkDbConfig* config = nullptr;
  std::optional<IdentityMap> identity;
  MasterDetailCounts counts;
};

MasterDetailState master_detail_state(const SinkDbConfig& c);

// The one-row write request of a master row: the chunk request of the settings for this
// row alone, returning `sourceDbColumn`, without Pre-SQL, Post-SQL or custom statement.
DbWriteRequest master_row_request(const SinkDbConfig& c, const Json& object);

// Resolves the key of `row` (the `row_number`th received) and returns the row with the key
// set, or none when the row was refused. `rows_in` is the caller's to count.
std::expected<std::optional<Row>, std::string> master_detail_row(MasterDetailState& state, MasterKeyStore& store,
                                                                 const NodeIdentity& node, Row row,
                                                                 const Json& object,
                                                                 WriteClock::time_point start);

// The progress rule of the writers: at every 1000th row received, or 500 ms after the
// last report; `last` is moved on when a report is made.
void master_detail_progress(const NodeIdentity& node, const MasterDetailCounts& counts,
                            WriteClock::time_point start, WriteClock::time_point& last);

}  // namespace kx
