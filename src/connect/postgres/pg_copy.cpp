#include "connect/postgres/pg_copy.hpp"

#include <charconv>

namespace kx {
namespace {

constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701,
              kVarchar = 1043, kNumeric = 1700, kJsonb = 3802;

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
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value.i).ptr;
      out.append(digits, end);
      return;
    }
    case BindKind::floating: out += pg_bind_text(value); return;
    default: append_escaped(out, value.text);
  }
}

std::expected<std::vector<Oid>, std::string> pg_result_types(PgConnection& conn, const std::string& select) {
  PgResult r(PQexec(conn.raw(), select.c_str()));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(pg_error_text(r.get(), conn.raw()));
  std::vector<Oid> types(static_cast<std::size_t>(PQnfields(r.get())));
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = PQftype(r.get(), static_cast<int>(i));
  return types;
}

std::expected<void, std::string> pg_copy_in(PgConnection& conn, const std::string& copy, std::string_view data) {
  PGconn* raw = conn.raw();
  PgResult start(PQexec(raw, copy.c_str()));
  if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) return std::unexpected(pg_error_text(start.get(), raw));
  // A failed send still ends the copy, so the connection comes back ready for statements.
  std::string sent_error;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < data.size() && sent_error.empty(); at += kPiece) {
    const auto piece = data.substr(at, kPiece);
    if (PQputCopyData(raw, piece.data(), static_cast<int>(piece.size())) != 1) sent_error = pg_error_text(nullptr, raw);
  }
  if (PQputCopyEnd(raw, sent_error.empty() ? nullptr : "the rows could not be sent") != 1 && sent_error.empty())
    sent_error = pg_error_text(nullptr, raw);
  std::string error;
  while (PGresult* next = PQgetResult(raw)) {
    PgResult r(next);
    if (PQresultStatus(next) != PGRES_COMMAND_OK && error.empty()) error = pg_error_text(next, raw);
  }
  if (!sent_error.empty()) return std::unexpected(sent_error);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace kx
