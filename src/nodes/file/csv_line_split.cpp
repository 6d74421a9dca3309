#include "nodes/file/csv_line_split.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/text/byte_lanes.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

// The first byte of [p, end) equal to `a` or `b`, or end; eight bytes at a time.
const char* find_either(const char* p, const char* end, char a, char b) {
  const std::uint64_t ma = byte_lanes(static_cast<unsigned char>(a));
  const std::uint64_t mb = byte_lanes(static_cast<unsigned char>(b));
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const std::uint64_t marks = byte_marks(w, ma) | byte_marks(w, mb);
    if (marks != 0) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  while (p != end && *p != a && *p != b) ++p;
  return p;
}

}  // namespace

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
    const char* stop = find_either(p, end, d, q);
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
