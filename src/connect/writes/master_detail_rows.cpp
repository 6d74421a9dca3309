/*
 * Settles the key of one master row at a time: the remembered key first, then in insert mode a
 * lookup in the table, then a write of the row alone, each step taken only while no key is known.
 * One state carries the identity map and the counters from row to row, so the same state has to
 * serve a whole run. The progress report reads those counters too.
 */
#include "connect/writes/master_detail_rows.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "connect/writes/sink_db_request.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

// The state keeps a pointer to `c`, not a copy, so the settings must outlive it.
MasterDetailState master_detail_state(const SinkDbConfig& c) {
  MasterDetailState s;
  s.config = &c;
  s.identity = new_identity_map(c);
  return s;
}

DbWriteRequest master_row_request(const SinkDbConfig& c, const Json& object) {
  DbWriteRequest r = sink_db_write_config(c, {sink_db_row_json(c, object)});
  r.batch_size = 1;
  r.returning_column = c.sourceDbColumn;
  // These would otherwise run again for each master row, and a custom statement is sent without
  // asking for a key.
  r.pre_sql.reset();
  r.post_sql.reset();
  r.custom_sql.reset();
  return r;
}

std::expected<std::optional<Row>, std::string> master_detail_row(MasterDetailState& state, MasterKeyStore& store,
                                                                 const NodeIdentity& node, Row row,
                                                                 const Json& object,
                                                                 WriteClock::time_point start) {
  const SinkDbConfig& c = *state.config;
  std::string key_text;
  std::optional<Value> key;
  if (state.identity) {
    // An empty key text means the row has no usable identity: the map is neither read nor filled
    // for it, though insert mode still asks the table.
    key_text = key_values_json(state.identity->key_fields, object);
    if (!key_text.empty())
      if (const Value* known = identity_find(*state.identity, key_text)) key = clone_value(*known);
    if (!key && c.mode == "insert") {
      auto lookup = master_detail_key_query(c, object);
      if (!lookup) return std::unexpected(lookup.error());
      auto found = store.lookup(*lookup);
      if (!found) return std::unexpected(found.error());
      // Nothing found leaves `key` empty, which leads to the write below.
      key = std::move(*found);
    }
  }
  if (!key) {
    auto written = store.write(start, master_row_request(c, object));
    if (!written) return std::unexpected(written.error());
    ++state.counts.query_count;
    if (written->rows_written == 0) {
      ++state.counts.rows_rejected;
      emit_node_log(node, node.label, "warn", state.counts.rows_in,
                    fmt::format("[sink_db] master-detail: master row {} was refused by the database; it is not "
                                "forwarded, so its detail rows get no key",
                                state.counts.rows_in),
                    "panel");
      return std::nullopt;
    }
    state.counts.rows_out += written->rows_written;
    if (!written->generated_keys.empty()) key = json_to_value(std::move(written->generated_keys.front()));
  }
  // Remembered before the next statement moves the key away. A row written without a reported key
  // is not remembered and gets an empty `Value`.
  if (state.identity && !key_text.empty() && key) identity_remember(*state.identity, key_text, *key);
  row_set(row, c.outputFieldName, key ? std::move(*key) : Value{});
  return row;
}

void master_detail_progress(const NodeIdentity& node, const MasterDetailCounts& counts,
                            WriteClock::time_point start, WriteClock::time_point& last) {
  const auto now = WriteClock::now();
  // Row 1500 arriving 200 ms after the last report stays silent; row 2000 reports at any time.
  if (counts.rows_in % 1000 != 0 && now - last < std::chrono::milliseconds(500)) return;
  // The floor of 1 ms keeps the rate finite for the first rows; 1000 rows in 0.5 s give 2000 a
  // second.
  const double secs = std::max(0.001, std::chrono::duration<double>(now - start).count());
  emit_node_progress(node, counts.rows_in, counts.rows_out, counts.rows_rejected,
                     static_cast<double>(counts.rows_in) / secs);
  last = now;
}

}  // namespace kx
