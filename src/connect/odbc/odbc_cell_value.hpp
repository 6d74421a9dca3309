// The engine value of one fetched ODBC cell, from its text and its column's type: whole
// numbers, exact decimals (a lone decimal comma read as a point), floats, dates,
// date-times, flags; binary columns arrive as hexadecimal text and become their bytes'
// text. A cell that does not read as its type stays the String of its text. Also the
// message of a failed fetch. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "connect/odbc/odbc_types.hpp"
#include "engine/values/value.hpp"

namespace kx {

Value odbc_text_to_value(const OdbcDataType& type, std::string_view text);
// Binary kinds: hexadecimal text (after "0x" or "\x") as bytes; other kinds as above.
Value odbc_cell_value(const OdbcDataType& type, std::string_view text);
// The read-buffer message when the driver reports truncation, else "ODBC fetch: ...".
std::string odbc_fetch_error_message(std::string_view error_text);

}  // namespace kx
