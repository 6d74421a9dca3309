/*
 * The text is checked against a grammar scanned by hand, and only then does std::from_chars
 * compute the number, so the scan decides what is accepted. The same pass counts digits and reads
 * the exponent, which matter only when from_chars reports a result out of range. The sign is taken
 * off first and put back at the end.
 */
#include "engine/rows/float_literal.hpp"
#include "engine/text/ascii_text.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace kx {

namespace {

// Only `text` is folded to lower case, so `word` must already be lower case.
bool equals_ascii_nocase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> read_float_literal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // std::from_chars takes no leading '+', so the sign goes here. A second sign, as in "+-5", then
  // fails the digit scan.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;

  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equals_ascii_nocase(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }

  // digits [. digits] | . digits, then an optional exponent with at least one digit.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  std::int64_t leading_zeros = 0;  // zeros before the first non-zero digit
  bool seen_nonzero = false;
  std::int64_t int_significant = 0;  // integer digits from the first non-zero one
  while (i < body.size() && is_ascii_digit(body[i])) {
    if (body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_significant;
    ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_ascii_digit(body[i])) {
      if (!seen_nonzero) {
        if (body[i] == '0') ++leading_zeros;
        else seen_nonzero = true;
      }
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    if (i >= body.size() || !is_ascii_digit(body[i])) return std::nullopt;
    while (i < body.size() && is_ascii_digit(body[i])) {
      // Growth stops at 1'000'000'000, so the exponent stays below 10'000'000'000 and cannot
      // overflow however many digits follow; the remaining digits are still consumed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // The error code is the same for too large and too small, so the scan's counts tell them apart:
  // "1e400" has magnitude 1 + 400 = 401 and gives infinity, "0.001e-400" has -400 - 2 = -402 and
  // gives zero.
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading significant digit decides overflow or underflow.
    const std::int64_t magnitude = int_significant > 0 ? int_significant + exponent : exponent - leading_zeros;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign survives underflow too: "-1e-400" gives -0.0.
  return negative ? -value : value;
}

}  // namespace kx
