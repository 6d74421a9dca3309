// Rows loaded with "COPY ... FROM STDIN" in text form. A COPY stores exactly what a
// parameterised INSERT of the same bound values stores only where the column's type reads
// the value's text as the bound type would be converted to it; `pg_copy_keeps` says where,
// so a caller sends anything else as statements. Pure functions apart from `pg_copy_in`,
// `pg_copy_send` and `pg_copy_result`, which use the connection like any statement (one
// thread at a time).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/postgres/pg_client.hpp"

namespace kx {

// True when a COPY of `value` into a column of type `column` stores what an INSERT binding
// it (typed as `pg_bind_type` says) stores: NULL and text anywhere (the column's own input
// reads both), booleans into boolean, integers into integer, exact decimal, float, double and
// text columns, doubles into double, decimals into numeric, JSON into jsonb.
bool pg_copy_keeps(const BindValue& value, Oid column);

// Appends the value as one field of COPY's text form (NULL as \N; backslash, tab, line
// feed and carriage return escaped).
void pg_copy_append(std::string& out, const BindValue& value);

// Appends a row value bound as `bind_json_value` binds it for PostgreSQL, when
// `pg_copy_keeps` holds for that binding and `column`; false (nothing appended) otherwise.
// Null, booleans, numbers and strings are written without an intermediate copy.
bool pg_copy_append_json(std::string& out, const Json& value, Oid column);

// The same for an engine value, as the row writer binds the value's tagged JSON form
// (`value_to_json_tagged`): texts, dates and date-times as text, decimals exact, floats
// that are not finite as NULL. Nothing is allocated apart from the growth of `out`.
bool pg_copy_append_value(std::string& out, const Value& value, Oid column);

// The text of the rows of a COPY, written into `data` once the result types of the
// statement before it are known; `send(data)` may be called on the way to send what is
// written so far (and empty `data`), so the server reads while the rest is written.
// False abandons the COPY.
using PgCopySend = std::function<void(std::string& data)>;
using PgCopyFill = std::function<bool(const std::vector<Oid>& types, std::string& data, const PgCopySend& send)>;

// Sends `select` (a statement giving no rows) and `copy` ("COPY ... FROM STDIN") to the
// server together, hands the result types of `select` to `fill` and what it writes to the
// COPY. True when the rows were stored; false when `fill` abandoned them (nothing stored);
// the server's text on failure (nothing stored).
// `known`, when given, holds the types an earlier call found (or none) and is set to those
// found now: with types known, `fill` writes with them while the server starts the COPY,
// and a COPY whose types differ is abandoned (false).
std::expected<bool, std::string> pg_copy_in(PgConnection& conn, const std::string& select, const std::string& copy,
                                            const PgCopyFill& fill, std::vector<Oid>* known = nullptr);

// `pg_copy_in` up to the end of the rows, with `lead` (statements of which only the last
// gives a row set, whose types the rows take) in place of `select`: true when every row
// was sent and the COPY ended, its result not yet read (`pg_copy_result` reads it); false
// when the rows were abandoned, the server's text on failure (every result read then).
std::expected<bool, std::string> pg_copy_send(PgConnection& conn, const std::string& lead, const std::string& copy,
                                              const PgCopyFill& fill, std::vector<Oid>* known = nullptr);

// Waits for the results of a COPY `pg_copy_send` ended: the server's text when it failed.
std::expected<void, std::string> pg_copy_result(PgConnection& conn);

}  // namespace kx
