#include "connect/writes/intake_marks.hpp"

#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

#include "connect/writes/row_writer.hpp"

namespace kx {
namespace {

constexpr std::size_t kMarksPerStatement = 1000;

// The dialect's placeholder for the `n`-th value (1-based).
std::string placeholder(const PoolHandle& handle, std::size_t n) {
  if (std::holds_alternative<std::shared_ptr<PgPool>>(handle.pool)) return fmt::format("${}", n);
  return "?";
}

std::string where_key(const PoolHandle& handle) {
  return fmt::format("journal_key = {} AND journal_token = {}", placeholder(handle, 1), placeholder(handle, 2));
}

BindValue text_value(const std::string& text) {
  BindValue v;
  v.kind = BindKind::text;
  v.text = text;
  return v;
}
BindValue id_value(std::uint64_t id) {
  BindValue v;
  v.kind = BindKind::integer;
  v.i = static_cast<std::int64_t>(id);
  return v;
}

std::vector<BindValue> key_values(const IntakeMarkKey& key) {
  return {text_value(key.journal_key), text_value(key.journal_token)};
}

// `fn(conn)` on a connection the pool lends for it alone (automatic commit).
template <class T, class Fn>
std::expected<T, std::string> on_connection(const PoolHandle& handle, std::stop_token stop, Fn&& fn) {
  return std::visit(
      [&](const auto& pool) -> std::expected<T, std::string> {
        using Pool = std::decay_t<decltype(*pool)>;
        if constexpr (std::is_same_v<Pool, OdbcPool>) {
          return std::unexpected(std::string("intake marks are not kept on ODBC databases"));
        } else {
          auto lease = pool->acquire(stop);
          if (!lease) return std::unexpected(lease.error());
          return fn(**lease);
        }
      },
      handle.pool);
}

std::expected<void, std::string> run(const PoolHandle& handle, const ChunkStatement& st, std::stop_token stop) {
  return on_connection<void>(handle, stop, [&](auto& conn) {
    return cancellable(stop, conn, [&] { return without_result(conn.exec_params(st.sql, st.values)); });
  });
}

// The first cell of the query's first row as text ("" for none or NULL).
std::expected<std::string, std::string> first_cell(const PoolHandle& handle, const ChunkStatement& st,
                                                   std::stop_token stop) {
  return on_connection<std::string>(handle, stop, [&](auto& conn) -> std::expected<std::string, std::string> {
    using Conn = std::decay_t<decltype(conn)>;
    if constexpr (std::is_same_v<Conn, PgConnection>) {
      auto result = cancellable(stop, conn, [&] { return conn.exec_params(st.sql, st.values); });
      if (!result) return std::unexpected(result.error());
      if (PQntuples(result->get()) < 1 || PQgetisnull(result->get(), 0, 0)) return std::string();
      return std::string(PQgetvalue(result->get(), 0, 0));
    } else {
      auto cell = cancellable(stop, conn, [&] { return conn.query_key(st.sql, st.values); });
      if (!cell) return std::unexpected(cell.error());
      if (!*cell || (*cell)->is_null()) return std::string();
      return (*cell)->is_string() ? (*cell)->template get<std::string>() : (*cell)->dump();
    }
  });
}

}  // namespace

IntakeMarkKey intake_mark_key(std::string_view journal_key, std::string_view journal_token) {
  constexpr std::size_t kKeyBytes = 100;  // the column's width, in bytes as in characters
  std::size_t size = std::min(journal_key.size(), kKeyBytes);
  if (size < journal_key.size())
    while (size > 0 && (static_cast<unsigned char>(journal_key[size]) & 0xC0) == 0x80) --size;
  return IntakeMarkKey{std::string(journal_key.substr(0, size)), std::string(journal_token)};
}

bool intake_marks_supported(const PoolHandle& handle) {
  return !std::holds_alternative<std::shared_ptr<OdbcPool>>(handle.pool);
}

std::expected<void, std::string> create_intake_marks(const PoolHandle& handle, std::stop_token stop) {
  // A table made beforehand, for a login that may not create one, is taken as it is.
  if (run(handle, ChunkStatement{fmt::format("SELECT entry_id FROM {} WHERE 1 = 0", kIntakeMarksTable), {}}, stop))
    return {};
  const std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (journal_key VARCHAR(100) NOT NULL, journal_token CHAR(32) NOT NULL, "
      "entry_id BIGINT NOT NULL, PRIMARY KEY (journal_key, journal_token, entry_id))",
      kIntakeMarksTable);
  if (auto ok = run(handle, ChunkStatement{sql, {}}, stop); !ok)
    return std::unexpected(fmt::format("creating {}: {} (behind a listener the sink keeps there which requests its "
                                       "chunks committed: create the table, or let the login create it)",
                                       kIntakeMarksTable, ok.error()));
  return {};
}

std::expected<std::set<std::uint64_t>, std::string> read_intake_marks(const PoolHandle& handle,
                                                                      const IntakeMarkKey& key,
                                                                      std::stop_token stop) {
  const std::string sql = fmt::format("SELECT MIN(entry_id) FROM {} WHERE {} AND entry_id > {}", kIntakeMarksTable,
                                      where_key(handle), placeholder(handle, 3));
  std::set<std::uint64_t> ids;
  std::uint64_t after = 0;
  for (;;) {
    std::vector<BindValue> values = key_values(key);
    values.push_back(id_value(after));
    auto next = first_cell(handle, ChunkStatement{sql, std::move(values)}, stop);
    if (!next) return std::unexpected(fmt::format("reading {}: {}", kIntakeMarksTable, next.error()));
    if (next->empty()) return ids;
    char* end = nullptr;
    const std::uint64_t id = std::strtoull(next->c_str(), &end, 10);
    if (end == next->c_str() || *end != '\0' || id <= after)
      return std::unexpected(fmt::format("reading {}: unexpected entry id '{}'", kIntakeMarksTable, *next));
    ids.insert(id);
    after = id;
  }
}

std::expected<void, std::string> clear_intake_marks(const PoolHandle& handle, const IntakeMarkKey& key,
                                                    std::stop_token stop) {
  const std::string sql = fmt::format("DELETE FROM {} WHERE {}", kIntakeMarksTable, where_key(handle));
  if (auto ok = run(handle, ChunkStatement{sql, key_values(key)}, stop); !ok)
    return std::unexpected(fmt::format("clearing {}: {}", kIntakeMarksTable, ok.error()));
  return {};
}

std::vector<ChunkStatement> intake_mark_statements(const PoolHandle& handle, const IntakeMarkKey& key,
                                                   std::uint64_t released_up_to,
                                                   std::span<const std::uint64_t> ids) {
  std::vector<ChunkStatement> statements;
  if (released_up_to != 0) {
    std::vector<BindValue> values = key_values(key);
    values.push_back(id_value(released_up_to));
    statements.push_back({fmt::format("DELETE FROM {} WHERE {} AND entry_id <= {}", kIntakeMarksTable,
                                      where_key(handle), placeholder(handle, 3)),
                          std::move(values)});
  }
  for (std::size_t begin = 0; begin < ids.size(); begin += kMarksPerStatement) {
    const std::size_t end = std::min(ids.size(), begin + kMarksPerStatement);
    ChunkStatement st{fmt::format("INSERT INTO {} (journal_key, journal_token, entry_id) VALUES ", kIntakeMarksTable),
                      {}};
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t n = st.values.size();
      st.sql += fmt::format("{}({}, {}, {})", i == begin ? "" : ", ", placeholder(handle, n + 1),
                            placeholder(handle, n + 2), placeholder(handle, n + 3));
      st.values.push_back(text_value(key.journal_key));
      st.values.push_back(text_value(key.journal_token));
      st.values.push_back(id_value(ids[i]));
    }
    statements.push_back(std::move(st));
  }
  return statements;
}

}  // namespace kx
