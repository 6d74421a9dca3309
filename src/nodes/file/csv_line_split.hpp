// Splitting a one-line record into views over the line, for the records where no
// field needs rewriting: fields without quotes (trimmed) and quoted fields without
// doubled quotes or escapes, closed right before a delimiter or the line's end.
// Every other record is left to the general split (resume_csv_split), which gives
// the same fields for the records split here. Pure functions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kx {

// The one-byte delimiter, quote and escape the quick split works with.
struct CsvLineBytes {
  char delimiter = ',';
  std::optional<char> quote;   // none: quotes are ordinary text
  std::optional<char> escape;  // none, or different from the quote
};

// The bytes for a reader's delimiter, quote and escape texts; none when one of them
// is longer than a byte, the delimiter is missing, or two of them are the same byte.
std::optional<CsvLineBytes> csv_line_bytes(std::string_view delimiter, std::string_view quote,
                                           std::string_view escape);

// The fields of `line` as views into it; false (views unspecified) when the record
// needs the general split.
bool split_csv_line(std::string_view line, const CsvLineBytes& bytes, std::vector<std::string_view>& fields);

}  // namespace kx
