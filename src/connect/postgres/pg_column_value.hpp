// The engine value of one PostgreSQL result cell received in binary form, chosen by the
// column's type name (lowercase catalogue name, "elem[]" for arrays): integers, booleans,
// JSON, floats (float4 widened through its shortest text), numerics (exact Decimal, else
// the String of their text: NaN, infinities, too many digits), times, UUIDs, dates,
// bytea through bytes_to_text_value, timestamps (naive, or RFC 3339 UTC for
// timestamptz), one-dimensional arrays without NULLs of texts, integers, floats and
// booleans as Json lists (others as PostgreSQL's array text, quoted as the server
// quotes it), anything else as its bytes when they are UTF-8 text without zero bytes,
// else Null. An array cell that does not hold what its header declares is an error.
// Pure functions; callable from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

// `cell` is empty for SQL NULL.
std::expected<Value, std::string> pg_column_value(std::string_view type_name, std::optional<std::string_view> cell);

// The text of a NUMERIC in PostgreSQL's packed binary form; none when the form is
// malformed.
std::optional<std::string> pg_numeric_text(std::string_view packed);

// True when the binary form of the type is decoded above (else the query is read as text).
bool pg_binary_decodable(std::string_view type_name);

// The value of a cell received in text form, by the column's type name.
Value pg_text_column_value(std::string_view type_name, std::optional<std::string_view> cell);

}  // namespace kx
