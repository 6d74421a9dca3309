#include "nodes/file/plain_number.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// 18 digits always fit a signed 64-bit integer and a decimal's 96 bits.
constexpr std::size_t kMaxDigits = 18;

struct Sign {
  bool negative = false;
  std::string_view digits;
};

Sign take_sign(std::string_view text) {
  Sign s{false, text};
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    s.negative = text.front() == '-';
    s.digits.remove_prefix(1);
  }
  return s;
}

}  // namespace

bool plain_int(std::string_view text, std::int64_t& out) {
  const Sign s = take_sign(text);
  if (s.digits.empty() || s.digits.size() > kMaxDigits) return false;
  std::int64_t value = 0;
  for (char c : s.digits) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  out = s.negative ? -value : value;
  return true;
}

bool plain_decimal(std::string_view text, Decimal& out) {
  const Sign s = take_sign(text);
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  std::size_t point = std::string_view::npos;  // digits before the point
  for (char c : s.digits) {
    if (is_ascii_digit(c)) {
      if (++digits > kMaxDigits) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = digits;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  out = Decimal{};
  out.lo = magnitude;
  out.scale = static_cast<std::uint8_t>(point == std::string_view::npos ? 0 : digits - point);
  out.negative = s.negative;  // kept on a zero too, as the full rule keeps it
  return true;
}

}  // namespace kx
