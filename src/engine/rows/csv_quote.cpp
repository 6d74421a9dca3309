/*
 * Decides whether a CSV field needs quotes and writes it, doubling quotes inside it. csv_quoting
 * prepares the delimiter and quote once, so that many fields can share the result. When both are
 * single bytes, the check looks at eight bytes at a time; otherwise it searches for their UTF-8
 * texts.
 */
#include "engine/rows/csv_quote.hpp"

#include <cstring>

#include "engine/text/byte_lanes.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

namespace {

constexpr std::uint64_t kCrWord = byte_lanes('\r');
constexpr std::uint64_t kLfWord = byte_lanes('\n');

// Whether one of the 8 bytes of `word` is the delimiter, the quote, CR or LF.
[[gnu::always_inline]] inline bool special_bytes(std::uint64_t word, const CsvQuoting& quoting) {
  return (byte_marks(word, quoting.delimiter_word) | byte_marks(word, quoting.quote_word) | byte_marks(word, kCrWord) |
          byte_marks(word, kLfWord)) != 0;
}

}  // namespace

CsvQuoting csv_quoting(char32_t delimiter, char32_t quote) {
  CsvQuoting q;
  utf8_append(q.delimiter, delimiter);
  utf8_append(q.quote, quote);
  q.single_bytes = q.delimiter.size() == 1 && q.quote.size() == 1;
  if (q.single_bytes) {
    q.delimiter_word = byte_lanes(static_cast<unsigned char>(q.delimiter[0]));
    q.quote_word = byte_lanes(static_cast<unsigned char>(q.quote[0]));
  }
  constexpr std::string_view kNumberBytes = "0123456789-.";
  // Holds when neither mark contains a digit, minus or point, so a number written with just those
  // bytes cannot contain one.
  q.plain_numbers = q.delimiter.find_first_of(kNumberBytes) == std::string::npos &&
                    q.quote.find_first_of(kNumberBytes) == std::string::npos;
  return q;
}

bool csv_needs_quotes(std::string_view text, const CsvQuoting& quoting) {
  if (quoting.single_bytes) {
    const auto special = [&quoting](std::uint64_t word) { return special_bytes(word, quoting); };
    const char* p = text.data();
    std::size_t n = text.size();
    if (n == 0) return false;
    std::uint64_t word;
    if (n < sizeof word) {
      // Every lane holds a byte of the text (some twice), so nothing is added.
      if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + n - sizeof high, sizeof high);
        // The two halves overlap for lengths 5 to 7: with 5 bytes they cover 0 to 3 and 1 to 4.
        return special(low | static_cast<std::uint64_t>(high) << 32);
      }
      const auto byte = [p](std::size_t at) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(p[at]));
      };
      // All lanes start as the first byte; each XOR then swaps one lane to the middle or last
      // byte. For length 3 these are bytes 0, 1 and 2, for length 1 the same byte throughout.
      return special((kByteLaneOnes * byte(0)) ^ ((byte(0) ^ byte(n / 2)) << 8) ^
                     ((byte(0) ^ byte(n - 1)) << 16));
    }
    // Stops with 1 to 8 bytes left, which the final load covers: 20 bytes are read at 0, 8 and
    // then 12.
    for (; n > sizeof word; p += sizeof word, n -= sizeof word) {
      std::memcpy(&word, p, sizeof word);
      if (special(word)) return true;
    }
    // The last 8 bytes of the text, overlapping what was looked at.
    std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
    return special(word);
  }
  return text.find(quoting.delimiter) != std::string_view::npos || text.find(quoting.quote) != std::string_view::npos ||
         text.find_first_of("\r\n") != std::string_view::npos;
}

void csv_append_field(std::string& out, std::string_view text, const CsvQuoting& quoting) {
  if (!csv_needs_quotes(text, quoting)) {
    out.append(text);
    return;
  }
  const std::string& q = quoting.quote;
  out.append(q);
  std::size_t start = 0;
  while (true) {
    // Each quote found is written twice, so a"b becomes "a""b" when the quote is ".
    const std::size_t at = text.find(q, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start)).append(q).append(q);
    start = at + q.size();
  }
  out.append(text.substr(start)).append(q);
}

std::string csv_quote(std::string_view text, char32_t delimiter, char32_t quote) {
  std::string out;
  csv_append_field(out, text, csv_quoting(delimiter, quote));
  return out;
}

}  // namespace kx
