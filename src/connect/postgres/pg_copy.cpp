/*
 * Writes cells in COPY's text format and runs a COPY from the client around them. The append
 * functions add one cell each and return false, with nothing added, when the column's type is not
 * one they accept for the value. pg_copy_send issues a leading statement and the COPY together,
 * lets a callback produce the rows and ends the COPY. After it returns true, pg_copy_result must
 * still be called to learn whether the server kept the rows; pg_copy_in does both.
 */
#include "connect/postgres/pg_copy.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "connect/sql/bind_value.hpp"

namespace kx {
namespace {

constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
              kVarchar = 1043, kNumeric = 1700, kJsonb = 3802;

// Tabs and line breaks separate cells and rows, and a backslash starts an escape, so all must be
// escaped inside a cell. Runs without them are copied in one piece, with plain marking the start
// of the part not yet written. A text of \N becomes \\N and so is not read as NULL.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = c == '\\' ? "\\\\" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
    if (!escape) continue;
    out.append(text.substr(plain, i - plain));
    out.append(escape);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

}  // namespace

bool pg_copy_keeps(const BindValue& value, Oid column) {
  switch (value.kind) {
    case BindKind::null:
    // Text suits any column because the server parses it with the column's own input rules.
    case BindKind::text: return true;
    case BindKind::boolean: return column == kBool;
    case BindKind::integer:
      return column == kInt8 || column == kInt4 || column == kInt2 || column == kNumeric || column == kFloat4 ||
             column == kFloat8 || column == kText || column == kVarchar;
    case BindKind::floating: return column == kFloat8;
    case BindKind::decimal: return column == kNumeric;
    case BindKind::json: return column == kJsonb;
  }
  return false;
}

void pg_copy_append(std::string& out, const BindValue& value) {
  switch (value.kind) {
    case BindKind::null: out += "\\N"; return;
    case BindKind::boolean: out += value.b ? 't' : 'f'; return;
    case BindKind::integer: {
      // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
      // cannot run out of room.
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value.i).ptr;
      out.append(digits, end);
      return;
    }
    case BindKind::floating: out += pg_bind_text(value); return;
    // JSON text needs the escaping too: COPY removes one level of backslashes, and JSON's own must
    // survive it.
    default: append_escaped(out, value.text);
  }
}

bool pg_copy_append_json(std::string& out, const Json& value, Oid column) {
  BindValue plain;
  switch (value.type()) {
    case Json::value_t::null: out += "\\N"; return true;
    case Json::value_t::string: append_escaped(out, value.get_ref<const std::string&>()); return true;
    case Json::value_t::boolean: plain.kind = BindKind::boolean; break;
    case Json::value_t::number_integer: plain.kind = BindKind::integer; break;
    case Json::value_t::number_unsigned:
      // Leaves plain at its initial kind, null, which sends the value to the general path below.
      // JSON null itself has already returned.
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) break;
      plain.kind = BindKind::integer;
      break;
    case Json::value_t::number_float: plain.kind = BindKind::floating; break;
    default: break;
  }
  if (plain.kind == BindKind::null) {  // markers, objects, arrays, unsigned beyond int64
    const BindValue bound = bind_json_value(value, "postgresql");
    if (!pg_copy_keeps(bound, column)) return false;
    pg_copy_append(out, bound);
    return true;
  }
  if (!pg_copy_keeps(plain, column)) return false;
  switch (plain.kind) {
    case BindKind::boolean: out += value.get<bool>() ? 't' : 'f'; return true;
    case BindKind::integer: {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      return true;
    }
    default: {
      const double f = value.get<double>();
      if (std::isfinite(f)) {
        fmt::format_to(std::back_inserter(out), "{}", f);
      } else {
        plain.f = f;
        out += pg_bind_text(plain);
      }
      return true;
    }
  }
}

// Text, dates and times are accepted for any column, and a number that is not finite becomes NULL
// before the column is looked at.
bool pg_copy_append_value(std::string& out, const Value& value, Oid column) {
  switch (value_kind(value)) {
    case ValueKind::Null: out += "\\N"; return true;
    case ValueKind::Bool:
      if (column != kBool) return false;
      out += std::get<bool>(value) ? 't' : 'f';
      return true;
    case ValueKind::Int: {
      // The check reads only the kind, so the number itself is not set.
      BindValue integer;
      integer.kind = BindKind::integer;
      if (!pg_copy_keeps(integer, column)) return false;
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, std::get<std::int64_t>(value)).ptr;
      out.append(digits, end);
      return true;
    }
    case ValueKind::Float: {
      const double f = std::get<double>(value);
      if (!std::isfinite(f)) {  // its JSON form is null
        out += "\\N";
        return true;
      }
      if (column != kFloat8) return false;
      fmt::format_to(std::back_inserter(out), "{}", f);
      return true;
    }
    case ValueKind::Decimal: {
      if (column != kNumeric) return false;
      char digits[kDecimalTextMax];
      out.append(digits, decimal_to_chars(std::get<Decimal>(value), digits));
      return true;
    }
    case ValueKind::String: append_escaped(out, std::get<std::string>(value)); return true;
    case ValueKind::Date: append_escaped(out, std::get<Date>(value).text); return true;
    case ValueKind::DateTime: append_escaped(out, std::get<DateTime>(value).text); return true;
    case ValueKind::Json: return pg_copy_append_json(out, std::get<Json>(value), column);
  }
  return false;
}

// fill gets the column types, a buffer and send, which it may call at any time. send can leave the
// buffer uncleared while the COPY is not yet answered, so fill must keep appending to it. False
// means that fill gave up or the known types were wrong; the COPY then ended with an error, which
// aborts a surrounding transaction.
std::expected<bool, std::string> pg_copy_send(PgConnection& conn, const std::string& lead, const std::string& copy,
                                              const PgCopyFill& fill, std::vector<Oid>* known) {
  PGconn* raw = conn.raw();
  // One exchange for all: the COPY waits on the server while the rows are written.
  if (PQsendQuery(raw, (lead + "; " + copy).c_str()) != 1) return std::unexpected(pg_error_text(nullptr, raw));
  std::vector<Oid> types;
  std::string error;
  bool copying = false, answered = false;  // answered: every result before the COPY is in
  // Reads the results up to the start of the COPY; without `wait` only those already here.
  const auto start = [&](bool wait) {
    while (!answered) {
      // Stops while the next result is still incomplete, as PQgetResult would block. If reading
      // input fails, it goes on to PQgetResult to collect the error.
      if (!wait && PQconsumeInput(raw) == 1 && PQisBusy(raw)) return;
      PgResult r(PQgetResult(raw));
      if (!r) {
        answered = true;
        break;
      }
      const auto status = PQresultStatus(r.get());
      if (status == PGRES_COPY_IN) {
        // The loop must end here: until the COPY is finished, PQgetResult would keep returning
        // this same state.
        copying = answered = true;
      } else if (status == PGRES_TUPLES_OK) {
        types.resize(static_cast<std::size_t>(PQnfields(r.get())));
        for (std::size_t i = 0; i < types.size(); ++i) types[i] = PQftype(r.get(), static_cast<int>(i));
      } else if (status != PGRES_COMMAND_OK && error.empty()) {
        error = pg_error_text(r.get(), raw);
      }
    }
  };
  const bool early = known && !known->empty();
  if (!early) {
    start(true);
    if (!copying) return std::unexpected(error.empty() ? std::string("the server did not start the COPY") : error);
  }
  // With the types known the rows are written while the server starts the COPY and kept
  // until it has, and until its types are found to be those known.
  bool refused = false;  // other types than those known, or no COPY
  std::size_t next_look = 0;
  std::string sent_error;
  const PgCopySend send = [&](std::string& data) {
    if (!answered) {
      if (data.size() < next_look) return;
      // Limits how often the socket is polled: after a look at 100 bytes, the next comes at
      // 16,484.
      next_look = data.size() + 16 * 1024;
      start(false);
      if (!answered) return;
    }
    // Runs before the first byte is sent, so rows written for the wrong types do not reach the
    // server.
    if (early && !refused) refused = !copying || types != *known;
    if (refused) return data.clear();
    if (sent_error.empty() && !data.empty() && PQputCopyData(raw, data.data(), static_cast<int>(data.size())) != 1)
      sent_error = pg_error_text(nullptr, raw);
    data.clear();
  };
  std::string data;
  const bool filled = fill(early ? *known : types, data, send);
  // fill may finish before the server has answered; waiting here lets the next send pass on
  // everything still held.
  start(true);
  if (filled) send(data);
  // Stores the types just reported even after a refusal, so that a retry starts from the right
  // ones.
  if (known) *known = types;
  if (!copying) return std::unexpected(error.empty() ? std::string("the server did not start the COPY") : error);
  // A message makes the server fail the COPY and drop its rows; null ends it normally.
  const char* abandon = !filled || refused ? "abandoned" : sent_error.empty() ? nullptr : "the rows could not be sent";
  if (PQputCopyEnd(raw, abandon) != 1 && sent_error.empty()) sent_error = pg_error_text(nullptr, raw);
  if (!abandon && sent_error.empty()) return true;
  // Reads the remaining results so that the connection can take another command. After a
  // deliberate stop their error is expected and not passed on.
  const auto ended = pg_copy_result(conn);
  if (!filled || refused) return false;
  if (!sent_error.empty()) return std::unexpected(sent_error);
  if (!ended) return std::unexpected(ended.error());
  return true;
}

std::expected<void, std::string> pg_copy_result(PgConnection& conn) {
  PGconn* raw = conn.raw();
  std::string error;
  // Must run until null, even after an error, or the connection stays busy. The first error is the
  // one reported.
  while (PGresult* next = PQgetResult(raw)) {
    PgResult r(next);
    if (PQresultStatus(next) != PGRES_COMMAND_OK && error.empty()) error = pg_error_text(next, raw);
  }
  if (!error.empty()) return std::unexpected(error);
  return {};
}

std::expected<bool, std::string> pg_copy_in(PgConnection& conn, const std::string& select, const std::string& copy,
                                            const PgCopyFill& fill, std::vector<Oid>* known) {
  auto sent = pg_copy_send(conn, select, copy, fill, known);
  // In both cases pg_copy_send has already read the remaining results.
  if (!sent || !*sent) return sent;
  if (auto ended = pg_copy_result(conn); !ended) return std::unexpected(ended.error());
  return true;
}

}  // namespace kx
