// Splitting a one-line record into views over the line, for the records where no
// field needs rewriting: fields without quotes (trimmed) and quoted fields without
// doubled quotes or escapes, closed right before a delimiter or the line's end.
// Every other record is left to the general split (resume_csv_split), which gives
// the same fields for the records split here. Pure functions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/text/byte_lanes.hpp"
#include "engine/text/white_space_trim.hpp"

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

// The marks of the bytes `a` and `b` among the `left` bytes from `p` (at most 64 of
// them, bit k for p[k]); nothing past them is read.
inline std::uint64_t csv_window_marks(const char* p, std::size_t left, char a, char b) {
  return byte_mask_prefix(p, left, a, b);
}

// The fields of `line` as views into it; false (views unspecified) when the record
// needs the general split.
bool split_csv_line(std::string_view line, const CsvLineBytes& bytes, std::vector<std::string_view>& fields);

// split_csv_line's fields handed to `take(view)` in order as they are cut; `take`
// answers false to stop the split, which then answers false too (as it does, after
// some fields, for a record that needs the general split).
template <class Take>
bool split_csv_line_each(std::string_view line, const CsvLineBytes& bytes, Take&& take) {
  const auto trimmed = [](const char* p, std::size_t n) { return trim_unicode_white_space(std::string_view(p, n)); };
  const char* const begin = line.data();
  const std::size_t size = line.size();
  const char d = bytes.delimiter;
  // Without a quote the scan stops at delimiters alone (the delimiter stands in for it).
  const char q = bytes.quote.value_or(d);
  // The delimiters and quotes of the 64-byte window from `base`, those before the
  // scan's position cleared: the line is scanned once however many fields it has.
  std::size_t base = 0;
  std::uint64_t marks = csv_window_marks(begin, size, d, q);
  std::size_t p = 0;
  while (true) {
    // The field runs to the next delimiter; a quote on the way may open a quoted field.
    while (marks == 0 && base + 64 < size) {
      base += 64;
      marks = csv_window_marks(begin + base, size - base, d, q);
    }
    const std::size_t stop = marks == 0 ? size : base + static_cast<std::size_t>(std::countr_zero(marks));
    marks &= marks - 1;
    if (stop == size || begin[stop] == d) {
      if (!take(trimmed(begin + p, stop - p))) return false;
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
    if (!take(std::string_view(begin + content, close - content))) return false;
    if (after == size) return true;
    p = after + 1;
    // Go on after the closing quote and its delimiter.
    if (p >= base + 64) {
      base = p;
      marks = csv_window_marks(begin + base, size - base, d, q);
    } else {
      marks &= ~std::uint64_t{0} << (p - base);
    }
  }
}

}  // namespace kx
