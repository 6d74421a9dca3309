#include "nodes/file/plain_number.hpp"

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
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    value = value * 10 + static_cast<std::int64_t>(digit);
  }
  out = s.negative ? -value : value;
  return true;
}

bool plain_decimal(std::string_view text, Decimal& out) {
  const Sign s = take_sign(text);
  // At most 18 digits and one point: a longer text is never read here.
  if (s.digits.size() > kMaxDigits + 1) return false;
  std::uint64_t magnitude = 0;
  std::size_t point = std::string_view::npos;  // where the point is
  for (std::size_t k = 0; k < s.digits.size(); ++k) {
    const unsigned digit = static_cast<unsigned char>(s.digits[k]) - unsigned{'0'};
    if (digit <= 9) {
      magnitude = magnitude * 10 + digit;
    } else if (s.digits[k] == '.' && point == std::string_view::npos) {
      point = k;
    } else {
      return false;
    }
  }
  const std::size_t digits = s.digits.size() - (point == std::string_view::npos ? 0 : 1);
  if (digits == 0 || digits > kMaxDigits) return false;
  out = Decimal{};
  out.lo = magnitude;
  out.scale = static_cast<std::uint8_t>(point == std::string_view::npos ? 0 : digits - point);
  out.negative = s.negative;  // kept on a zero too, as the full rule keeps it
  return true;
}

}  // namespace kx
