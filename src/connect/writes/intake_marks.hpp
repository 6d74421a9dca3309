// The table in a sink's own database that records which intake journal entries the
// sink's chunks committed, written in the same transaction as each chunk's rows:
//   kestrel_intake_marks (journal_key, journal_token, entry_id), one row per entry.
// A run that replays a journal reads it first and does not write again the rows of the
// entries it holds. The key and token are bound as values, never put into the SQL.
// PostgreSQL, MySQL/MariaDB and SQLite pools; every call blocks the calling thread and a
// stop of `stop` cancels the running statement.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connect/pools/db_pools.hpp"
#include "connect/writes/row_writers.hpp"

namespace kx {

inline constexpr const char* kIntakeMarksTable = "kestrel_intake_marks";

struct IntakeMarkKey {
  std::string journal_key;
  std::string journal_token;
};

// The mark key of a journal: its key (cut to what the column holds, on a character
// boundary: the token alone tells journals apart) and its token.
IntakeMarkKey intake_mark_key(std::string_view journal_key, std::string_view journal_token);

// True for the pools whose chunks can carry their marks (not ODBC).
bool intake_marks_supported(const PoolHandle& handle);

// Creates the table when it is missing.
std::expected<void, std::string> create_intake_marks(const PoolHandle& handle, std::stop_token stop = {});

// The entry ids the table holds for `key`.
std::expected<std::set<std::uint64_t>, std::string> read_intake_marks(const PoolHandle& handle,
                                                                      const IntakeMarkKey& key,
                                                                      std::stop_token stop = {});

// Drops every mark of `key`, on its own (automatic commit).
std::expected<void, std::string> clear_intake_marks(const PoolHandle& handle, const IntakeMarkKey& key,
                                                    std::stop_token stop = {});

// The statements a chunk's transaction runs after its rows: the marks of ids up to
// `released_up_to` go (those entries left the journal; 0: none), then `ids` are marked.
std::vector<ChunkStatement> intake_mark_statements(const PoolHandle& handle, const IntakeMarkKey& key,
                                                   std::uint64_t released_up_to,
                                                   std::span<const std::uint64_t> ids);

}  // namespace kx
