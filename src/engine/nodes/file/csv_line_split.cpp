#include "engine/nodes/file/csv_line_split.hpp"

#include <cstring>

#include "engine/text/white_space_trim.hpp"

namespace kx {

std::optional<CsvLineBytes> csv_line_bytes(std::string_view delimiter, std::string_view quote,
                                           std::string_view escape) {
  if (delimiter.size() != 1 || quote.size() > 1 || escape.size() > 1) return std::nullopt;
  CsvLineBytes b;
  b.delimiter = delimiter[0];
  if (!quote.empty()) b.quote = quote[0];
  if (!escape.empty()) b.escape = escape[0];
  if (b.quote == b.delimiter || b.escape == b.delimiter || (b.escape && b.escape == b.quote)) return std::nullopt;
  return b;
}

bool split_csv_line(std::string_view line, const CsvLineBytes& bytes, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char d = bytes.delimiter;
  // Without a quote the scan stops at delimiters alone (the delimiter stands in for it).
  const char q = bytes.quote.value_or(d);
  const char* p = begin;
  while (true) {
    // The field runs to the next delimiter; a quote on the way may open a quoted field.
    const char* stop = p;
    while (stop != end && *stop != d && *stop != q) ++stop;
    if (stop == end || *stop == d) {
      fields.push_back(trim_unicode_white_space(std::string_view(p, static_cast<std::size_t>(stop - p))));
      if (stop == end) return true;
      p = stop + 1;
      continue;
    }
    // A quote opens the field only after nothing but white space; in the general
    // split any other quote is text.
    if (!trim_unicode_white_space(std::string_view(p, static_cast<std::size_t>(stop - p))).empty()) return false;
    const char* content = stop + 1;
    const void* found = std::memchr(content, q, static_cast<std::size_t>(end - content));
    if (found == nullptr) return false;  // the record goes on to the next line
    const char* close = static_cast<const char*>(found);
    if (bytes.escape && std::memchr(content, *bytes.escape, static_cast<std::size_t>(close - content)) != nullptr) {
      return false;
    }
    const char* after = close + 1;
    if (after != end && *after != d) return false;  // a doubled quote, or text after the closing one
    fields.emplace_back(content, static_cast<std::size_t>(close - content));
    if (after == end) return true;
    p = after + 1;
  }
}

}  // namespace kx
