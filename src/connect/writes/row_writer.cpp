/*
 * Turns a write request into statements for a target and counts what became of each row. The
 * request is checked before anything is sent; then come the leading scripts, the rows batch by
 * batch, and the closing script. A row goes out alone or waits in a group of neighbours with the
 * same columns, which `flush` sends before anything that must come after it. A group refused
 * because of its rows is replayed through the single-row path, so both ways share one error policy
 * and one set of counters.
 */
#include "connect/writes/row_writer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "connect/sql/sql_identifiers.hpp"
#include "connect/sql/sql_script.hpp"
#include "connect/sql/sql_statement_helpers.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// The order counts as well: (a, b) and (b, a) differ, because grouped values are bound by
// position.
bool same_names(const std::vector<RowEntry>& a, const std::vector<RowEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].first != b[i].first) return false;
  return true;
}

class Writer {
public:
  Writer(RowTarget& target, const DbWriteRequest& r, const WriterOptions& o, std::stop_token stop)
      : target_(target), r_(r), o_(o), stop_(std::move(stop)), shape_(write_shape(o.dialect, r)),
        dialect_(o.dialect == SqlDialect::odbc ? r.connection.dialect : dialect_name(o.dialect)) {
    // Applies only when no key fields were given at all; a list that was given is kept, even an
    // empty one.
    if (o.key_defaults_to_id && !r.key_fields) shape_.key_fields = {"id"};
  }

  std::expected<void, std::string> run() {
    const bool custom = r_.custom_sql.has_value();
    // A custom statement brings its own SQL, so the table and column name checks do not apply to
    // it.
    if (!custom) {
      if (auto ok = check_table_name(request_table_text(r_), shape_.key_fields, r_.columns ? &*r_.columns : nullptr,
                                     r_.returning_column, dialect_);
          !ok)
        return ok;
    }
    if (auto ok = check_write_mode(r_.mode, dialect_); !ok) return ok;
    if (auto ok = check_key_conditions(r_.mode, r_.key_conditions); !ok) return ok;
    // The scripts and the truncate step come after the checks above, so a request refused there
    // has changed nothing in the database.
    if (o_.scripts) {
      if (auto ok = script(r_.pre_sql, "Pre-SQL"); !ok) return ok;
      if (r_.mode == "truncate_insert") {
        bool lite = o_.dialect == SqlDialect::sqlite || o_.truncate_by_delete;
        std::string sql = lite ? "DELETE FROM " + shape_.table : "TRUNCATE TABLE " + shape_.table;
        if (auto ok = plain(sql); !ok) return failed(lite ? "DELETE" : "TRUNCATE", ok.error());
      }
    }
    const bool insert_like = r_.mode == "insert" || r_.mode == "truncate_insert" || r_.mode == "upsert";
    const bool plain_insert = r_.mode == "insert" || r_.mode == "truncate_insert";
    // The bulk path takes plain values for new rows and reports no keys, which rules out upserts,
    // column functions and wanted keys.
    bulk_ = o_.bulk && plain_insert && !custom && !shape_.keys_wanted &&
            (!r_.column_functions || r_.column_functions->empty());
    const bool grouping = (o_.multi_row || bulk_) && insert_like && !custom && !shape_.keys_wanted;
    // At least 1, since a batch size of 0 would never move the loop forward. With 2500 rows and a
    // size of 1000 the batches start at 0, 1000 and 2000.
    const std::size_t batch = std::max<std::uint64_t>(r_.batch_size, 1);
    for (std::size_t begin = 0; begin < r_.rows.size(); begin += batch) {
      ++result_.batches;
      const std::size_t end = std::min(r_.rows.size(), begin + batch);
      std::vector<std::vector<RowEntry>> entries;
      entries.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) entries.push_back(selected_row_entries(r_, r_.rows[i]));
      checked_ = nullptr;  // points into this batch's entries
      for (std::size_t i = begin; i < end; ++i) {
        const auto& row = entries[i - begin];
        // Rows of one shape follow each other: their names are checked once.
        if (!custom && !(checked_ && same_names(*checked_, row))) {
          for (const auto& e : row)
            if (auto ok = check_column_name(e.first, dialect_); !ok) {
              // The rows already gathered are sent before the bad name ends the write, as they
              // would have been if sent one by one.
              if (auto f = flush(); !f) return f;
              return ok;
            }
          checked_ = &row;
        }
        if (row.empty()) {
          // A row without selected columns has nothing to write; the waiting group goes first to
          // keep the row order.
          if (auto f = flush(); !f) return f;
          ++result_.rows_skipped;
          continue;
        }
        if (custom) {
          // Takes the whole row, not its selected entries. A statement that cannot be built ends
          // the write whatever the row-error policy says.
          auto st = custom_statement(shape_, r_.rows[i]);
          if (!st) return std::unexpected(st.error());
          if (auto ok = single(*st, false); !ok) return ok;
          continue;
        }
        if (!grouping) {
          if (auto ok = single_row(row); !ok) return ok;
          continue;
        }
        // Counts the parameters as if the row had joined. With 10 columns and a limit of 65535,
        // 6553 rows use 65530; one more would need 65540, so the group is sent first.
        if (!group_.empty() && (!same_names(*group_.front(), row) ||
                                (group_.size() + 1) * row.size() > o_.max_params))
          if (auto f = flush(); !f) return f;
        group_.push_back(&row);
      }
      // The group points into `entries`, which is destroyed with this pass, so no row may wait for
      // the next batch.
      if (auto f = flush(); !f) return f;
    }
    if (o_.scripts)
      if (auto ok = script(r_.post_sql, "Post-SQL"); !ok) return ok;
    return {};
  }

  DbWriteResult& result() { return result_; }

private:
  // Each statement is sent only while no stop was asked for; a statement that fails after
  // a stop failed because of it.
  std::expected<void, std::string> plain(const std::string& sql) {
    if (stop_.stop_requested()) return std::unexpected(kWriteStopped);
    auto ok = target_.run_plain(sql);
    if (!ok && stop_.stop_requested()) return std::unexpected(kWriteStopped);
    return ok;
  }

  static std::unexpected<std::string> failed(const char* label, const std::string& error) {
    // The stop text passes without a label, so that callers can still recognise it by comparison.
    if (error == kWriteStopped) return std::unexpected(error);
    return std::unexpected(fmt::format("{} failed: {}", label, error));
  }

  std::expected<std::optional<Json>, StatementFailure> statement(const RowStatement& st, bool want_key) {
    // Marked as not the row's own failure, so that the "skip" policy cannot swallow a stop and go
    // on.
    if (stop_.stop_requested()) return std::unexpected(StatementFailure{kWriteStopped, false});
    auto done = target_.run_row(st, values_of(st), want_key);
    if (!done && stop_.stop_requested()) return std::unexpected(StatementFailure{kWriteStopped, false});
    return done;
  }

  std::expected<void, std::string> script(const std::optional<std::string>& text, const char* label) {
    if (!text || trim(*text).empty()) return {};
    // The statements go out one at a time: the first failure ends the script, and those before it
    // have already run.
    for (const auto& sql : split_sql_script(*text, sql_syntax_of(dialect_)))
      if (auto ok = plain(sql); !ok) return failed(label, ok.error());
    return {};
  }

  std::vector<BindValue> values_of(const RowStatement& st) const {
    std::vector<BindValue> out;
    // The value the statement owns takes the first parameter position, ahead of the borrowed ones.
    if (st.owned) out.push_back(bind_json_value(*st.owned, dialect_));
    out.reserve(out.size() + st.binds.size());
    for (const Json* v : st.binds) out.push_back(bind_json_value(*v, dialect_));
    return out;
  }

  // "skip" counts the row as skipped and "stop" ends the write; any other policy text counts an
  // error and goes on with the next row.
  std::expected<void, std::string> row_failed(const std::string& error) {
    if (r_.on_constraint_error == "skip")
      ++result_.rows_skipped;
    else if (r_.on_constraint_error == "stop")
      return std::unexpected(fmt::format("{}: {}", o_.row_error_label, error));
    else
      ++result_.rows_errors;
    return {};
  }

  std::expected<void, std::string> single(const RowStatement& st, bool want_key) {
    return counted(statement(st, want_key));
  }

  std::expected<void, std::string> counted(std::expected<std::optional<Json>, StatementFailure> done) {
    if (!done) {
      // A failure that is not the row's own, such as a lost connection, bypasses the policy and
      // ends the write.
      if (!done.error().row) return std::unexpected(done.error().text);
      return row_failed(done.error().text);
    }
    ++result_.rows_written;
    // A key is added only when one was reported, so there can be fewer keys than written rows.
    if (*done) result_.generated_keys.push_back(std::move(**done));
    return {};
  }

  std::expected<void, std::string> single_row(const std::vector<RowEntry>& row) {
    if (target_.builds_statements()) {
      // `run_entries` does not pass through `statement`, so the stop tests are repeated here.
      if (stop_.stop_requested()) return std::unexpected(kWriteStopped);
      auto done = target_.run_entries(row);
      if (!done && stop_.stop_requested()) return std::unexpected(kWriteStopped);
      return counted(std::move(done));
    }
    auto st = row_statement(shape_, row);
    // Nothing was sent for this row, yet it falls under the row-error policy like one the database
    // refused.
    if (!st) return row_failed(st.error());
    return single(*st, shape_.keys_wanted);
  }

  std::expected<void, std::string> flush() {
    std::vector<const std::vector<RowEntry>*> group;
    // Emptied before sending, so an early return leaves no rows behind to be sent twice.
    group.swap(group_);
    if (group.empty()) return {};
    if (group.size() > 1) {
      auto done = group_write(group);
      if (!done) return std::unexpected(done.error());
      if (*done) {
        result_.rows_written += group.size();
        return {};
      }
    }
    // Reached by a single row or a group that was not stored. If one of 500 rows has a duplicate
    // key under "skip", the group fails and the replay writes 499 and skips 1. This relies on the
    // failed group having stored nothing, or the replay would write rows twice.
    for (const auto* row : group)
      if (auto ok = single_row(*row); !ok) return ok;
    return {};
  }

  // The group through the bulk path, else as one statement: true when written, false
  // when it is to be sent row by row; an error that is not a row's own ends the write.
  std::expected<bool, std::string> group_write(const std::vector<const std::vector<RowEntry>*>& group) {
    if (bulk_) {
      if (stop_.stop_requested()) return std::unexpected(kWriteStopped);
      auto loaded = target_.run_bulk(shape_, group);
      if (!loaded && stop_.stop_requested()) return std::unexpected(kWriteStopped);
      if (!loaded) {
        if (!loaded.error().row) return std::unexpected(loaded.error().text);
        // Goes straight to the replay without trying the multi-row statement; only a bulk path
        // that declines the rows falls through to it.
        return false;
      }
      if (*loaded) return true;
    }
    if (!o_.multi_row) return false;
    auto done = statement(group_statement(group), false);
    if (done) return true;
    if (!done.error().row) return std::unexpected(done.error().text);
    return false;
  }

  // Without column functions every full group of one shape has the same text: it is built
  // once and the values are taken in row order.
  RowStatement group_statement(const std::vector<const std::vector<RowEntry>*>& group) {
    if (r_.column_functions) return insert_statement(shape_, group);
    const auto& first = *group.front();
    // The text depends on the number of rows and on the column names in order. Groups of 1000,
    // 1000 and 500 rows build it for the first, reuse it for the second and build it again for the
    // third.
    bool cached = cached_rows_ == group.size() && cached_names_.size() == first.size() &&
                  std::equal(first.begin(), first.end(), cached_names_.begin(),
                             [](const RowEntry& e, const std::string& n) { return e.first == n; });
    if (!cached) {
      cached_sql_ = insert_statement(shape_, group).sql;
      cached_rows_ = group.size();
      cached_names_.assign(first.size(), {});
      for (std::size_t i = 0; i < first.size(); ++i) cached_names_[i] = first[i].first;
    }
    RowStatement st;
    st.sql = cached_sql_;
    st.binds.reserve(group.size() * first.size());
    // Row by row, then column by column: two rows of (a, b) bind a1, b1, a2, b2. The binds are
    // pointers, so the JSON values must live until the statement has run.
    for (const auto* row : group)
      for (const auto& e : *row) st.binds.push_back(e.second);
    return st;
  }

  std::string cached_sql_;
  std::vector<std::string> cached_names_;
  std::size_t cached_rows_ = 0;
  RowTarget& target_;
  // The request and the options are borrowed, so both must outlive the writer.
  const DbWriteRequest& r_;
  const WriterOptions& o_;
  std::stop_token stop_;
  WriteShape shape_;
  // Behind ODBC the actual database is known only from the request, so its dialect text governs
  // name checks, binding and script splitting there.
  std::string dialect_;
  DbWriteResult result_;
  std::vector<const std::vector<RowEntry>*> group_;
  bool bulk_ = false;
  const std::vector<RowEntry>* checked_ = nullptr;  // the last row whose names passed
};

}  // namespace

std::expected<DbWriteResult, std::string> write_rows(WriteClock::time_point start, RowTarget& target,
                                                     const DbWriteRequest& request, const WriterOptions& options,
                                                     std::stop_token stop) {
  Writer w(target, request, options, std::move(stop));
  // The counters and keys reach the caller only on success; an early end returns just the error
  // text, even if some rows were written.
  if (auto ok = w.run(); !ok) return std::unexpected(ok.error());
  auto& r = w.result();
  return write_result_elapsed(r.rows_written, r.rows_skipped, r.rows_errors, r.batches, std::move(r.generated_keys),
                              start);
}

}  // namespace kx
