// Quoting of one CSV cell. Pure functions; a CsvQuoting is read-only once made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// The delimiter and quote characters of one writer, encoded as UTF-8 once, with
// each repeated over the 8 bytes of a word for the common case of single-byte
// characters.
struct CsvQuoting {
  std::string delimiter;
  std::string quote;
  bool single_bytes = false;         // both characters are one byte each
  std::uint64_t delimiter_word = 0;  // with single_bytes: the byte in each of 8 lanes
  std::uint64_t quote_word = 0;
  // Neither character is a digit, '-' or '.': the text of an Int or a Decimal never
  // needs quotes.
  bool plain_numbers = false;
};

CsvQuoting csv_quoting(char32_t delimiter, char32_t quote);

// True when the text holds the delimiter, the quote character or a line break (CR or LF).
// Single-byte characters are looked for 8 bytes at a time.
bool csv_needs_quotes(std::string_view text, const CsvQuoting& quoting);

// Appends the text to `out`: enclosed in quotes with inner quote characters
// doubled when csv_needs_quotes, else unchanged.
void csv_append_field(std::string& out, std::string_view text, const CsvQuoting& quoting);

// The text as csv_append_field writes it.
std::string csv_quote(std::string_view text, char32_t delimiter, char32_t quote);

}  // namespace kx
