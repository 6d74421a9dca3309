/*
 * Decides whether a reader's texts allow the quick one-line split, and collects that split's
 * fields into a vector the caller reuses.
 */
#include "nodes/file/csv_line_split.hpp"

namespace kx {

std::optional<CsvLineBytes> csv_line_bytes(std::string_view delimiter, std::string_view quote,
                                           std::string_view escape) {
  if (delimiter.size() != 1 || quote.size() > 1 || escape.size() > 1) return std::nullopt;
  CsvLineBytes b;
  b.delimiter = delimiter[0];
  if (!quote.empty()) b.quote = quote[0];
  if (!escape.empty()) b.escape = escape[0];
  // An unset quote or escape compares unequal here, so a file without quotes still gets the quick
  // split.
  if (b.quote == b.delimiter || b.escape == b.delimiter || (b.escape && b.escape == b.quote)) return std::nullopt;
  return b;
}

bool split_csv_line(std::string_view line, const CsvLineBytes& bytes, std::vector<std::string_view>& fields) {
  fields.clear();
  return split_csv_line_each(line, bytes, [&fields](std::string_view field) {
    fields.push_back(field);
    return true;
  });
}

}  // namespace kx
