/*
 * Sends one parameterised query over libpq and turns the result stream into rows while it arrives.
 * The loop waits on the socket in short slices, takes one result at a time, decodes it with
 * cell_value and sends the row. After a refused send, an error or a stop it keeps taking results
 * until libpq has none left, because only then is the connection free for another query. What the
 * caller gets is decided after that loop.
 */
#include "engine/nodes/db/read_rows_postgres.hpp"

#include <poll.h>

#include <charconv>
#include <stop_token>

#include <fmt/format.h>

#include "connect/bytes_text_value.hpp"
#include "engine/values/decimal.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Built-in type ids of the text-form decoder.
enum : Oid {
  kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kJson = 114, kFloat4 = 700, kFloat8 = 701,
  kDate = 1082, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kJsonb = 3802
};

// Reads bytea's hex form: \x4a4B gives the two bytes J and K, and a bare \x gives an empty string.
// An odd length or a non-hex character gives none.
std::optional<std::string> unhex(std::string_view text) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 2; i < text.size(); i += 2) {
    unsigned byte = 0;
    auto r = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // A pair such as 4g parses its first digit without an error, so the end position has to be
    // checked too.
    if (r.ec != std::errc() || r.ptr != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

// Reads row 0 only, as a single-row result holds just one. A text that does not parse as its
// column's type leaves the switch and is returned as plain text, so no cell is lost.
Value cell_value(const PGresult* res, int col) {
  if (PQgetisnull(res, 0, col)) return Value(Null{});
  std::string_view text(PQgetvalue(res, 0, col), static_cast<std::size_t>(PQgetlength(res, 0, col)));
  switch (PQftype(res, col)) {
    case kInt2:
    case kInt4:
    case kInt8: {
      std::int64_t i = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), i);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(i);
      break;
    }
    case kBool: return Value(text == "t");
    case kFloat4:
    case kFloat8: {
      if (text == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
      if (text == "Infinity") return Value(std::numeric_limits<double>::infinity());
      if (text == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
      double d = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(d);
      break;
    }
    case kNumeric:
      if (auto d = decimal_parse_plain(text)) return Value(std::move(*d));
      break;
    case kJson:
    case kJsonb: {
      // With exceptions turned off, malformed JSON comes back as a discarded value.
      Json j = Json::parse(text, nullptr, false);
      if (!j.is_discarded()) return Value(std::move(j));
      break;
    }
    case kDate: return Value(Date{std::string(text)});
    case kTimestamp: return Value(DateTime{std::string(text)});
    case kBytea:
      if (auto bytes = unhex(text)) return bytes_to_text_value(*bytes);
      break;
    default: break;
  }
  return Value(std::string(text));
}

}  // namespace

std::expected<NodeStats, std::string> read_rows_postgres(PgPool& pool, const std::string& sql,
                                                         const std::vector<Value>& binds, SourceReadRun& run) {
  auto row_error = [&](std::string_view text) {
    return fmt::format("PostgreSQL row error {}: {}", run.rows + 1, text);
  };
  auto lease = pool.acquire(run.ctx.cancel);
  if (!lease) return std::unexpected(row_error(lease.error()));
  PgConnection& conn = **lease;
  PGconn* pg = conn.raw();
  std::vector<std::string> texts;
  std::vector<const char*> params;
  texts.reserve(binds.size());
  for (const Value& v : binds) {
    if (is_null(v)) {
      // Holds the place of a Null so that texts and binds keep the same indexes.
      texts.emplace_back();
    } else if (const bool* b = std::get_if<bool>(&v)) {
      texts.emplace_back(*b ? "true" : "false");
    } else {
      texts.push_back(std::holds_alternative<Json>(v) ? value_to_json(v).dump() : value_to_text(v));
    }
  }
  // Pointers are taken only once texts is complete, since a reallocation would move short strings.
  // Binds of true and Null give the texts "true" and "", and the parameters "true" and a null
  // pointer, which libpq sends as SQL NULL.
  for (std::size_t i = 0; i < binds.size(); ++i) params.push_back(is_null(binds[i]) ? nullptr : texts[i].c_str());
  // No parameter types are given, so the server infers them. The final 0 asks for results in text
  // form, which cell_value relies on. Single-row mode has to be set right after sending, before
  // any result is taken.
  if (!PQsendQueryParams(pg, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr,
                         0) ||
      !PQsetSingleRowMode(pg)) {
    return std::unexpected(row_error(pg_error_text(nullptr, pg)));
  }
  std::stop_callback on_stop(run.ctx.cancel, [&conn] { conn.cancel(); });
  const auto first_deadline = ArmClock::now() + std::chrono::seconds(run.query_timeout);
  bool first = true;
  bool stopped = false;
  std::optional<std::string> failure;
  std::vector<std::string> names;
  SchemaRef schema;
  for (;;) {
    // The first row's wait is bounded by the time-out; later rows wait unbounded.
    while (PQisBusy(pg)) {
      int wait_ms = -1;
      if (first && run.query_timeout > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first_deadline - ArmClock::now()).count();
        if (left <= 0) {
          // The cancel is only a request; taking the remaining results waits until the server has
          // ended the query.
          conn.cancel();
          while (PGresult* r = PQgetResult(pg)) PQclear(r);
          return std::unexpected(first_row_timeout_text(run.query_timeout));
        }
        // Waits for at most 200 ms or the time left: with 4950 ms left it polls for 200, with 120
        // left for 120. Arriving data ends the poll early.
        wait_ms = static_cast<int>(std::min<long long>(left, 200));
      } else {
        wait_ms = 200;
      }
      pollfd fd{PQsocket(pg), POLLIN, 0};
      poll(&fd, 1, wait_ms);
      // Leaves the inner loop only; PQgetResult then reports the lost connection as an error
      // result.
      if (!PQconsumeInput(pg)) break;
    }
    PgResult res(PQgetResult(pg));
    if (!res) break;
    const auto status = PQresultStatus(res.get());
    if (status == PGRES_SINGLE_TUPLE) {
      first = false;
      // Nothing more is sent, but the stream is still read to its end.
      if (stopped || failure) continue;
      const int columns = PQnfields(res.get());
      Row row = row_new();
      for (int c = 0; c < columns; ++c) row_set(row, PQfname(res.get(), c), cell_value(res.get(), c));
      if (run.output.send(std::move(row), run.ctx.cancel) != SendStatus::Sent) {
        stopped = true;  // downstream gone: drop the rest of the stream
        conn.cancel();
        continue;
      }
      source_row_sent(run);
    } else if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      // In single-row mode this closing result carries no rows; it also ends the first-row limit
      // for an empty result.
      first = false;
    } else if (!stopped && !failure) {
      // Keeps the first error only, and none after a refused send, whose own cancel makes the
      // server report one.
      failure = row_error(pg_error_text(res.get(), pg));
    }
  }
  // Tested before failure, because a stop's cancel also comes back as a server error.
  if (run.ctx.cancel.stop_requested()) return std::unexpected(std::string("reading cancelled"));
  if (failure) return std::unexpected(std::move(*failure));
  return source_read_completed(run);
}

}  // namespace kx
