#include "nodes/file/csv_line_split.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/text/byte_lanes.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {
namespace {

// The marks of the bytes `a` and `b` in the `left` bytes from `p` (at most 64 of
// them); a window shorter than 64 bytes is copied first, so nothing past it is read.
std::uint64_t window_marks(const char* p, std::size_t left, char a, char b) {
  if (left >= 64) return byte_mask_64(p, a, b);
  if (left == 0) return 0;
  char tail[64] = {};
  std::memcpy(tail, p, left);
  return byte_mask_64(tail, a, b) & (~std::uint64_t{0} >> (64 - left));
}

std::string_view trimmed(const char* p, std::size_t n) { return trim_unicode_white_space(std::string_view(p, n)); }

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
  const std::size_t size = line.size();
  const char d = bytes.delimiter;
  // Without a quote the scan stops at delimiters alone (the delimiter stands in for it).
  const char q = bytes.quote.value_or(d);
  // The delimiters and quotes of the 64-byte window from `base`, those before the
  // scan's position cleared: the line is scanned once however many fields it has.
  std::size_t base = 0;
  std::uint64_t marks = window_marks(begin, size, d, q);
  std::size_t p = 0;
  while (true) {
    // The field runs to the next delimiter; a quote on the way may open a quoted field.
    while (marks == 0 && base + 64 < size) {
      base += 64;
      marks = window_marks(begin + base, size - base, d, q);
    }
    const std::size_t stop = marks == 0 ? size : base + static_cast<std::size_t>(std::countr_zero(marks));
    marks &= marks - 1;
    if (stop == size || begin[stop] == d) {
      fields.push_back(trimmed(begin + p, stop - p));
      if (stop == size) return true;
      p = stop + 1;
      continue;
    }
    // A quote opens the field only after nothing but white space; in the general
    // split any other quote is text.
    if (!trimmed(begin + p, stop - p).empty()) return false;
    const std::size_t content = stop + 1;
    const void* found = std::memchr(begin + content, q, size - content);
    if (found == nullptr) return false;  // the record goes on to the next line
    const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(found) - begin);
    if (bytes.escape && std::memchr(begin + content, *bytes.escape, close - content) != nullptr) return false;
    const std::size_t after = close + 1;
    if (after != size && begin[after] != d) return false;  // a doubled quote, or text after the closing one
    fields.emplace_back(begin + content, close - content);
    if (after == size) return true;
    p = after + 1;
    // Go on after the closing quote and its delimiter.
    if (p >= base + 64) {
      base = p;
      marks = window_marks(begin + base, size - base, d, q);
    } else {
      marks &= ~std::uint64_t{0} << (p - base);
    }
  }
}

}  // namespace kx
