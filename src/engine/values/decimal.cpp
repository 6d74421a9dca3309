#include "engine/values/decimal.hpp"
#include "engine/text/ascii_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace kx {

namespace {

using u128 = unsigned __int128;

constexpr u128 kMax96 = (u128{1} << 96) - 1;

constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// kFitLimit[k]: the largest magnitude m with m * 10^k still inside 96 bits.
constexpr std::array<u128, kDecimalMaxScale + 1> kFitLimit = [] {
  std::array<u128, kDecimalMaxScale + 1> l{};
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = kMax96 / kPow10[i];
  return l;
}();

std::uint64_t pow10_u64(int k) { return static_cast<std::uint64_t>(kPow10[static_cast<std::size_t>(k)]); }

// 256-bit unsigned integer, little-endian 64-bit limbs. Only what the decimal
// operations need; every caller keeps its values well inside 256 bits.
struct Wide {
  std::array<std::uint64_t, 4> w{};
};

Wide wide(u128 v) { return Wide{{static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v >> 64), 0, 0}}; }

bool fits128(const Wide& a) { return a.w[2] == 0 && a.w[3] == 0; }

u128 low128(const Wide& a) { return (u128{a.w[1]} << 64) | a.w[0]; }

bool is_zero(const Wide& a) { return (a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0; }

bool above96(const Wide& a) { return !fits128(a) || low128(a) > kMax96; }

int bit_length(const Wide& a) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[static_cast<std::size_t>(i)] != 0) {
      return i * 64 + 64 - std::countl_zero(a.w[static_cast<std::size_t>(i)]);
    }
  }
  return 0;
}

int compare(const Wide& a, const Wide& b) {
  for (int i = 3; i >= 0; --i) {
    const auto x = a.w[static_cast<std::size_t>(i)];
    const auto y = b.w[static_cast<std::size_t>(i)];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

Wide add(const Wide& a, const Wide& b) {
  Wide r;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 s = u128{a.w[i]} + b.w[i] + carry;
    r.w[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  return r;
}

// a - b for a >= b.
Wide sub(const Wide& a, const Wide& b) {
  Wide r;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t x = a.w[i];
    const std::uint64_t y = b.w[i];
    r.w[i] = x - y - borrow;
    borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
  }
  return r;
}

Wide mul_small(const Wide& a, std::uint64_t m) {
  Wide r;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 p = u128{a.w[i]} * m + carry;
    r.w[i] = static_cast<std::uint64_t>(p);
    carry = static_cast<std::uint64_t>(p >> 64);
  }
  return r;
}

// The full 256-bit product of two 128-bit numbers.
Wide mul128(u128 a, u128 b) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  if ((a1 | b1) == 0) return wide(u128{a0} * b0);
  const u128 p00 = u128{a0} * b0;
  const u128 p01 = u128{a0} * b1;
  const u128 p10 = u128{a1} * b0;
  const u128 p11 = u128{a1} * b1;
  Wide r;
  r.w[0] = static_cast<std::uint64_t>(p00);
  const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  r.w[1] = static_cast<std::uint64_t>(mid);
  const u128 high = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + p11;
  r.w[2] = static_cast<std::uint64_t>(high);
  r.w[3] = static_cast<std::uint64_t>(high >> 64);
  return r;
}

// a /= d, returning the remainder.
std::uint64_t divmod_small(Wide& a, std::uint64_t d) {
  std::uint64_t rem = 0;
  for (int i = 3; i >= 0; --i) {
    const u128 cur = (u128{rem} << 64) | a.w[static_cast<std::size_t>(i)];
    a.w[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(cur / d);
    rem = static_cast<std::uint64_t>(cur % d);
  }
  return rem;
}

// Long division (Knuth's algorithm D on 32-bit digits); d must not be zero.
void divmod(const Wide& n, const Wide& d, Wide& q, Wide& r) {
  if (fits128(n) && fits128(d)) {
    const u128 a = low128(n), b = low128(d);
    q = wide(a / b);
    r = wide(a % b);
    return;
  }
  if (compare(n, d) < 0) {
    q = Wide{};
    r = n;
    return;
  }
  if (d.w[1] == 0 && d.w[2] == 0 && d.w[3] == 0) {
    q = n;
    r = wide(divmod_small(q, d.w[0]));
    return;
  }
  std::array<std::uint32_t, 8> u{}, v{};
  for (std::size_t i = 0; i < 4; ++i) {
    u[2 * i] = static_cast<std::uint32_t>(n.w[i]);
    u[2 * i + 1] = static_cast<std::uint32_t>(n.w[i] >> 32);
    v[2 * i] = static_cast<std::uint32_t>(d.w[i]);
    v[2 * i + 1] = static_cast<std::uint32_t>(d.w[i] >> 32);
  }
  int m = 8;
  while (m > 0 && u[static_cast<std::size_t>(m - 1)] == 0) --m;
  int nn = 8;
  while (nn > 0 && v[static_cast<std::size_t>(nn - 1)] == 0) --nn;
  // Here nn >= 3 (the divisor has more than 64 bits) and m >= nn.
  constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
  const int s = std::countl_zero(v[static_cast<std::size_t>(nn - 1)]);
  std::array<std::uint32_t, 8> vn{};
  std::array<std::uint32_t, 9> un{};
  auto shl = [s](std::uint32_t hi, std::uint32_t lo) {
    return static_cast<std::uint32_t>((std::uint64_t{hi} << s) | (std::uint64_t{lo} >> (32 - s)));
  };
  for (int i = nn - 1; i > 0; --i) vn[static_cast<std::size_t>(i)] = shl(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(i - 1)]);
  vn[0] = static_cast<std::uint32_t>(std::uint64_t{v[0]} << s);
  un[static_cast<std::size_t>(m)] = static_cast<std::uint32_t>(std::uint64_t{u[static_cast<std::size_t>(m - 1)]} >> (32 - s));
  for (int i = m - 1; i > 0; --i) un[static_cast<std::size_t>(i)] = shl(u[static_cast<std::size_t>(i)], u[static_cast<std::size_t>(i - 1)]);
  un[0] = static_cast<std::uint32_t>(std::uint64_t{u[0]} << s);

  std::array<std::uint32_t, 8> qd{};
  const std::uint64_t vtop = vn[static_cast<std::size_t>(nn - 1)];
  const std::uint64_t vnext = vn[static_cast<std::size_t>(nn - 2)];
  for (int j = m - nn; j >= 0; --j) {
    const auto J = static_cast<std::size_t>(j);
    const auto N = static_cast<std::size_t>(nn);
    const std::uint64_t num = (std::uint64_t{un[J + N]} << 32) | un[J + N - 1];
    std::uint64_t qhat = num / vtop;
    std::uint64_t rhat = num - qhat * vtop;
    while (qhat >= kBase || qhat * vnext > ((rhat << 32) | un[J + N - 2])) {
      --qhat;
      rhat += vtop;
      if (rhat >= kBase) break;
    }
    // Multiply and subtract.
    std::uint64_t carry = 0;
    std::int64_t t = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const std::uint64_t p = qhat * vn[i];
      t = static_cast<std::int64_t>(un[i + J]) - static_cast<std::int64_t>(carry) -
          static_cast<std::int64_t>(p & 0xFFFFFFFFu);
      un[i + J] = static_cast<std::uint32_t>(t);
      carry = (p >> 32) - static_cast<std::uint64_t>(t >> 32);
    }
    t = static_cast<std::int64_t>(un[J + N]) - static_cast<std::int64_t>(carry);
    un[J + N] = static_cast<std::uint32_t>(t);
    qd[J] = static_cast<std::uint32_t>(qhat);
    if (t < 0) {  // qhat was one too large: add the divisor back
      qd[J] -= 1;
      std::uint64_t c = 0;
      for (std::size_t i = 0; i < N; ++i) {
        const std::uint64_t sum = std::uint64_t{un[i + J]} + vn[i] + c;
        un[i + J] = static_cast<std::uint32_t>(sum);
        c = sum >> 32;
      }
      un[J + N] = static_cast<std::uint32_t>(un[J + N] + c);
    }
  }
  std::array<std::uint32_t, 8> rd{};
  for (int i = 0; i < nn; ++i) {
    const auto I = static_cast<std::size_t>(i);
    rd[I] = static_cast<std::uint32_t>((std::uint64_t{un[I]} >> s) | (std::uint64_t{un[I + 1]} << (32 - s)));
  }
  for (std::size_t i = 0; i < 4; ++i) {
    q.w[i] = std::uint64_t{qd[2 * i]} | (std::uint64_t{qd[2 * i + 1]} << 32);
    r.w[i] = std::uint64_t{rd[2 * i]} | (std::uint64_t{rd[2 * i + 1]} << 32);
  }
}

Decimal make(u128 magnitude, int scale, bool negative) {
  Decimal d;
  d.lo = static_cast<std::uint64_t>(magnitude);
  d.hi = static_cast<std::uint32_t>(magnitude >> 64);
  d.scale = static_cast<std::uint8_t>(scale);
  d.negative = negative;
  return d;
}

// Arithmetic results never carry a sign on zero.
Decimal make_result(u128 magnitude, int scale, bool negative) {
  return make(magnitude, scale, negative && magnitude != 0);
}

// Drops `count` low decimal digits of `m`; `sticky` records any non-zero one.
void drop_digits(Wide& m, int count, bool& sticky) {
  while (count > 0 && !is_zero(m)) {
    const int c = std::min(count, 19);
    sticky |= divmod_small(m, pow10_u64(c)) != 0;
    count -= c;
  }
}

// The decimal m / 10^scale brought within 96 bits and 28 places by dropping
// digits, rounded half to even. `sticky` says that non-zero digits already lie
// below the last digit of `m`. None when even the integer part does not fit.
std::optional<Decimal> reduce(const Wide& m, int scale, bool sticky, bool negative) {
  if (scale <= kDecimalMaxScale && !above96(m)) return make(low128(m), scale, negative);
  int need = std::max(0, scale - kDecimalMaxScale);
  const int bits = bit_length(m);
  if (bits > 97) need = std::max(need, (bits - 97) * 30103 / 100000);  // never more than needed
  if (need > scale) return std::nullopt;
  Wide q = m;
  int last = 0;
  int dropped = 0;
  if (need > 0) {
    drop_digits(q, need - 1, sticky);
    last = static_cast<int>(divmod_small(q, 10));
    dropped = need;
  }
  while (above96(q)) {
    if (dropped == scale) return std::nullopt;
    sticky |= last != 0;
    last = static_cast<int>(divmod_small(q, 10));
    ++dropped;
  }
  u128 v = low128(q);
  bool up = last > 5 || (last == 5 && (sticky || (v & 1) != 0));
  if (up && v == kMax96) {
    // Rounding up would leave 96 bits: keep one digit fewer.
    if (dropped == scale) return std::nullopt;
    sticky = true;
    last = static_cast<int>(v % 10);
    v /= 10;
    ++dropped;
    up = last > 5 || (last == 5 && (sticky || (v & 1) != 0));
  }
  if (up) ++v;
  return make(v, scale - dropped, negative);
}

// Drops trailing zero digits of v while the scale k stays at least `floor`.
void strip_zeros(u128& v, int& k, int floor) {
  for (const int step : {16, 8, 4, 2, 1}) {  // at most 31 zeros, each step once
    if (k - step < floor) continue;
    if (v <= std::numeric_limits<std::uint64_t>::max()) {
      const auto small = static_cast<std::uint64_t>(v);  // 64-bit division is far cheaper
      if (small % pow10_u64(step) != 0) continue;
      v = small / pow10_u64(step);
    } else {
      if (v % kPow10[static_cast<std::size_t>(step)] != 0) continue;
      v /= kPow10[static_cast<std::size_t>(step)];
    }
    k -= step;
  }
}

// Both magnitudes brought to the larger scale.
struct Aligned {
  Wide a, b;
  int scale;
};

Aligned align(const Decimal& x, const Decimal& y) {
  const int scale = std::max(x.scale, y.scale);
  return {mul128(decimal_magnitude(x), kPow10[static_cast<std::size_t>(scale - x.scale)]),
          mul128(decimal_magnitude(y), kPow10[static_cast<std::size_t>(scale - y.scale)]), scale};
}

// Reads "[-+]digits[.digits]" (with "_" between digits, a leading or trailing
// "." allowed) and, when `exponent` is set, the "e"/"E" exponent that must follow.
std::optional<Decimal> parse_number(std::string_view text, bool exponent) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int kKeptDigits = 60;  // beyond these, digits only matter for rounding
  Wide mag;
  std::uint64_t chunk = 0;
  int chunk_len = 0;
  int kept = 0;       // significant digits held in mag/chunk
  int frac = 0;       // digits after the point
  int extra = 0;      // significant digits beyond kKeptDigits
  bool sticky = false;
  bool any_digit = false;
  bool seen_point = false;
  bool significant = false;
  while (i < n) {
    const char c = text[i];
    if (is_ascii_digit(c)) {
      any_digit = true;
      if (seen_point) ++frac;
      const int digit = c - '0';
      if (digit != 0) significant = true;
      if (significant) {
        if (kept < kKeptDigits) {
          chunk = chunk * 10 + static_cast<std::uint64_t>(digit);
          ++kept;
          if (++chunk_len == 19) {
            mag = add(mul_small(mag, pow10_u64(19)), wide(chunk));
            chunk = 0;
            chunk_len = 0;
          }
        } else {
          ++extra;
          sticky |= digit != 0;
        }
      }
      ++i;
    } else if (c == '_') {
      // Only between two digits.
      std::size_t j = i;
      while (j < n && text[j] == '_') ++j;
      if (i == 0 || !is_ascii_digit(text[i - 1]) || j >= n || !is_ascii_digit(text[j])) return std::nullopt;
      i = j;
    } else if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      ++i;
    } else {
      break;
    }
  }
  if (!any_digit) return std::nullopt;
  if (kept < 19) {  // never flushed into mag
    mag = wide(chunk);
  } else if (chunk_len > 0) {
    mag = add(mul_small(mag, pow10_u64(chunk_len)), wide(chunk));
  }

  long long exp10 = 0;
  if (exponent) {
    if (i >= n || (text[i] != 'e' && text[i] != 'E')) return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i >= n) return std::nullopt;
    while (i < n && is_ascii_digit(text[i])) {
      // Saturate: anything this large overflows or rounds to zero anyway.
      exp10 = std::min(exp10 * 10 + (text[i] - '0'), 1000000LL);
      ++i;
    }
    if (exp_negative) exp10 = -exp10;
  }
  if (i != n) return std::nullopt;

  // The value is mag * 10^(extra - frac + exp10), plus a sticky tail.
  const long long shift = static_cast<long long>(extra) - frac + exp10;
  if (!significant) {
    const long long scale = std::clamp(-shift, 0LL, static_cast<long long>(kDecimalMaxScale));
    return make(0, static_cast<int>(scale), negative);
  }
  if (shift >= 0) {
    // An integer: its digit count is kept + shift (extra is 0 here).
    if (kept + shift > 29) return std::nullopt;
    const Wide m = mul128(low128(mag), kPow10[static_cast<std::size_t>(shift)]);
    if (above96(m)) return std::nullopt;
    return make(low128(m), 0, negative);
  }
  if (kept + shift > 29) return std::nullopt;  // integer part too long
  // With digits beyond kKeptDigits the scale is above 28 here, so the sticky
  // tail lies below the first dropped digit, as `reduce` expects.
  return reduce(mag, static_cast<int>(-shift), sticky, negative);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the magnitude's digits right-aligned ending at `end`; returns the start.
char* write_digits(u128 v, char* end) {
  char* p = end;
  while (v > std::numeric_limits<std::uint64_t>::max()) {
    std::uint64_t part = static_cast<std::uint64_t>(v % pow10_u64(19));
    v /= pow10_u64(19);
    for (int k = 0; k < 19; ++k) {
      *--p = static_cast<char>('0' + part % 10);
      part /= 10;
    }
  }
  auto small = static_cast<std::uint64_t>(v);
  while (small >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (small % 100), 2);
    small /= 100;
  }
  if (small >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * small, 2);
  } else {
    *--p = static_cast<char>('0' + small);
  }
  return p;
}

}  // namespace

Decimal decimal_from_int(std::int64_t v) {
  const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return make(mag, 0, v < 0);
}

Decimal decimal_from_parts(unsigned __int128 magnitude, std::uint8_t scale, bool negative) {
  assert(magnitude <= kMax96 && scale <= kDecimalMaxScale);
  return make(magnitude & kMax96, std::min<int>(scale, kDecimalMaxScale), negative);
}

unsigned __int128 decimal_magnitude(const Decimal& d) { return (u128{d.hi} << 64) | d.lo; }

bool decimal_is_zero(const Decimal& d) { return d.lo == 0 && d.hi == 0; }

std::optional<Decimal> decimal_parse_plain(std::string_view text) { return parse_number(text, false); }

std::optional<Decimal> decimal_parse_scientific(std::string_view text) { return parse_number(text, true); }

std::optional<Decimal> decimal_parse(std::string_view text) {
  if (auto d = parse_number(text, false)) return d;
  if (text.find_first_of("eE") == std::string_view::npos) return std::nullopt;
  return parse_number(text, true);
}

char* decimal_to_chars(const Decimal& d, char* out) {
  char buf[48];
  char* const end = buf + sizeof buf;
  char* p = write_digits(decimal_magnitude(d), end);
  const std::ptrdiff_t scale = d.scale;
  while (end - p <= scale) *--p = '0';  // at least one digit before the point
  if (d.negative && !decimal_is_zero(d)) *out++ = '-';
  const std::size_t whole = static_cast<std::size_t>(end - scale - p);
  std::memcpy(out, p, whole);
  out += whole;
  if (scale > 0) {
    *out++ = '.';
    std::memcpy(out, end - scale, static_cast<std::size_t>(scale));
    out += scale;
  }
  return out;
}

std::string decimal_to_text(const Decimal& d) {
  char buf[kDecimalTextMax];
  return std::string(buf, decimal_to_chars(d, buf));
}

std::optional<Decimal> decimal_from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (std::fabs(v) >= 79228162514264337593543950336.0) return std::nullopt;
  char buf[64];
  // The shortest digits that read back as `v`; the scientific form keeps large
  // integers to those digits too (7.336503671167898e+17, not ...760).
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc{}) return std::nullopt;
  return parse_number(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), true);
}

double decimal_to_double(const Decimal& d) {
  const u128 m = decimal_magnitude(d);
  double r;
  if (m < (u128{1} << 53) && d.scale <= 22) {
    // Both operands are exact doubles, so the one division rounds correctly.
    static constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    r = static_cast<double>(static_cast<std::uint64_t>(m)) / kPow10Double[d.scale];
  } else {
    Decimal positive = d;
    positive.negative = false;
    const std::string text = decimal_to_text(positive);
    r = 0;
    std::from_chars(text.data(), text.data() + text.size(), r);
  }
  return d.negative ? -r : r;
}

std::optional<std::int64_t> decimal_to_int(const Decimal& d) {
  const u128 whole = decimal_magnitude(d) / kPow10[d.scale];
  constexpr u128 kLimit = u128{1} << 63;
  if (d.negative) {
    if (whole > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(whole));
  }
  if (whole >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::strong_ordering decimal_compare(const Decimal& a, const Decimal& b) {
  const bool az = decimal_is_zero(a), bz = decimal_is_zero(b);
  if (az && bz) return std::strong_ordering::equal;
  const bool an = a.negative && !az, bn = b.negative && !bz;
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  int c;
  if (a.scale == b.scale) {
    const u128 x = decimal_magnitude(a), y = decimal_magnitude(b);
    c = x < y ? -1 : (x > y ? 1 : 0);
  } else {
    const Aligned al = align(a, b);
    c = compare(al.a, al.b);
  }
  if (an) c = -c;
  return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

bool decimal_equal(const Decimal& a, const Decimal& b) { return decimal_compare(a, b) == 0; }

std::optional<Decimal> decimal_add(const Decimal& a, const Decimal& b) {
  if (a.scale == b.scale && a.negative == b.negative) {
    const u128 sum = decimal_magnitude(a) + decimal_magnitude(b);
    if (sum <= kMax96) return make_result(sum, a.scale, a.negative);
  }
  const Aligned al = align(a, b);
  if (a.negative == b.negative) {
    auto r = reduce(add(al.a, al.b), al.scale, false, a.negative);
    if (r && decimal_is_zero(*r)) r->negative = false;
    return r;
  }
  const int c = compare(al.a, al.b);
  if (c == 0) return make(0, al.scale, false);
  const bool a_larger = c > 0;
  const Wide diff = a_larger ? sub(al.a, al.b) : sub(al.b, al.a);
  auto r = reduce(diff, al.scale, false, a_larger ? a.negative : b.negative);
  if (r && decimal_is_zero(*r)) r->negative = false;
  return r;
}

std::optional<Decimal> decimal_sub(const Decimal& a, const Decimal& b) { return decimal_add(a, decimal_negate(b)); }

std::optional<Decimal> decimal_mul(const Decimal& a, const Decimal& b) {
  const bool negative = a.negative != b.negative;
  const int scale = a.scale + b.scale;
  const Wide product = mul128(decimal_magnitude(a), decimal_magnitude(b));
  if (scale <= kDecimalMaxScale && !above96(product)) return make_result(low128(product), scale, negative);
  auto r = reduce(product, scale, false, negative);
  if (r && decimal_is_zero(*r)) r->negative = false;
  return r;
}

// The quotient keeps the scale a.scale - b.scale (at least 0) when that is exact;
// otherwise it is carried to as many places as fit, at most 28, rounded half to even.
std::optional<Decimal> decimal_div(const Decimal& a, const Decimal& b) {
  if (decimal_is_zero(b)) return std::nullopt;
  const bool negative = a.negative != b.negative;
  const int preferred = std::max(0, a.scale - b.scale);
  if (decimal_is_zero(a)) return make(0, preferred, false);

  const Aligned al = align(a, b);
  Wide whole, rem;
  divmod(al.a, al.b, whole, rem);
  if (above96(whole)) return std::nullopt;
  const u128 q0 = low128(whole);
  int places = kDecimalMaxScale;
  while (places > 0 && q0 > kFitLimit[static_cast<std::size_t>(places)]) --places;

  // Carry the long division on, up to 19 digits at a time.
  Wide q = whole;
  int k = 0;
  while (k < places && !is_zero(rem)) {
    const int c = std::min(19, places - k);
    Wide digits;
    divmod(mul_small(rem, pow10_u64(c)), al.b, digits, rem);
    q = add(mul_small(q, pow10_u64(c)), digits);
    k += c;
  }
  bool exact = is_zero(rem);
  bool up = false;
  if (above96(q)) {
    // Only the last of the `places` digits can overflow 96 bits.
    const int last = static_cast<int>(divmod_small(q, 10));
    --k;
    up = last > 5 || (last == 5 && (!exact || (q.w[0] & 1) != 0));
    exact = exact && last == 0;
  } else if (!exact) {
    const int c = compare(add(rem, rem), al.b);
    up = c > 0 || (c == 0 && (q.w[0] & 1) != 0);
  }
  u128 v = low128(q);
  if (exact) {
    // The shortest exact form, but not below the preferred scale when that fits.
    strip_zeros(v, k, preferred);
    while (k < preferred && v <= kMax96 / 10) {
      v *= 10;
      ++k;
    }
    return make_result(v, k, negative);
  }
  if (up && v == kMax96) {
    if (k == 0) return std::nullopt;
    // One digit fewer; the dropped part (5 and a non-zero tail) rounds up.
    v = v / 10 + 1;
    --k;
  } else if (up) {
    ++v;
  }
  return make_result(v, k, negative);
}

std::optional<Decimal> decimal_rem(const Decimal& a, const Decimal& b) {
  if (decimal_is_zero(b)) return std::nullopt;
  const Aligned al = align(a, b);
  Wide q, r;
  divmod(al.a, al.b, q, r);
  // The remainder is below both the aligned divisor and the aligned dividend,
  // one of which is an unscaled 96-bit magnitude.
  return make_result(low128(r), al.scale, a.negative);
}

Decimal decimal_negate(const Decimal& d) {
  Decimal r = d;
  r.negative = !d.negative;
  return r;
}

Decimal decimal_abs(const Decimal& d) {
  Decimal r = d;
  r.negative = false;
  return r;
}

Decimal decimal_round(const Decimal& d, int places, DecimalRounding mode) {
  places = std::clamp(places, 0, kDecimalMaxScale);
  if (d.scale <= places) return d;
  const u128 unit = kPow10[static_cast<std::size_t>(d.scale - places)];
  const u128 m = decimal_magnitude(d);
  u128 q = m / unit;
  const u128 rest = m % unit;
  const u128 half = unit / 2;
  bool up = false;
  switch (mode) {
    case DecimalRounding::HalfEven: up = rest > half || (rest == half && (q & 1) != 0); break;
    case DecimalRounding::HalfAwayFromZero: up = rest >= half; break;
    case DecimalRounding::TowardZero: up = false; break;
    case DecimalRounding::Floor: up = d.negative && rest != 0; break;
    case DecimalRounding::Ceiling: up = !d.negative && rest != 0; break;
  }
  if (up) ++q;  // cannot leave 96 bits: q is at most kMax96 / 10
  return make_result(q, places, d.negative);
}

}  // namespace kx
