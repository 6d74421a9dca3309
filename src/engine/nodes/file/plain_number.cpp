/*
 * Reads short plain numbers in one pass with integer arithmetic, and gives none as soon as a
 * character or the digit count falls outside the simple form. Both readers first strip the sign
 * with take_sign.
 */
#include "engine/nodes/file/plain_number.hpp"

namespace kx {
namespace {

// 18 digits always fit a signed 64-bit integer and a decimal's 96 bits.
constexpr std::size_t kMaxDigits = 18;

struct Sign {
  bool negative = false;
  std::string_view digits;
};

// Removes one sign at most, so "+-5" leaves "-5", which the digit checks refuse.
Sign take_sign(std::string_view text) {
  Sign s{false, text};
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    s.negative = text.front() == '-';
    s.digits.remove_prefix(1);
  }
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::int64_t> plain_int(std::string_view text) {
  const Sign s = take_sign(text);
  // Leading zeros count towards the limit, so a 1 written with 19 digits gives none.
  if (s.digits.empty() || s.digits.size() > kMaxDigits) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s.digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return s.negative ? -value : value;
}

std::optional<Decimal> plain_decimal(std::string_view text) {
  const Sign s = take_sign(text);
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  std::size_t point = std::string_view::npos;  // digits before the point
  for (char c : s.digits) {
    if (is_digit(c)) {
      if (++digits > kMaxDigits) return std::nullopt;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = digits;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  Decimal d;
  d.lo = magnitude;
  // The scale is the number of digits after the point: "-12.50" gives magnitude 1250 with 4
  // digits, 2 of them before the point, so scale 2.
  d.scale = static_cast<std::uint8_t>(point == std::string_view::npos ? 0 : digits - point);
  d.negative = s.negative;  // kept on a zero too, as the full rule keeps it
  return d;
}

}  // namespace kx
