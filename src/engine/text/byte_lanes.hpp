// Searching text eight bytes at a time: a 64-bit word read from the text holds one
// byte in each of its eight lanes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

inline constexpr std::uint64_t kByteLaneOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteLaneHighs = 0x8080808080808080ULL;

// The byte `c` in every lane.
constexpr std::uint64_t byte_lanes(unsigned char c) { return kByteLaneOnes * c; }

// Nonzero exactly when a lane of `word` holds the byte repeated in `lanes`. The high
// bit of the first such lane is set and none below it (lanes above may be marked
// falsely), so on this little-endian target countr_zero(marks) / 8 is its position.
constexpr std::uint64_t byte_marks(std::uint64_t word, std::uint64_t lanes) {
  const std::uint64_t x = word ^ lanes;
  return (x - kByteLaneOnes) & ~x & kByteLaneHighs;
}

// One bit per byte of the 8 bytes from `p`, bit k set when p[k] is `a` or `b`.
inline std::uint64_t byte_mask_8(const char* p, char a, char b) {
  const std::uint64_t la = byte_lanes(static_cast<unsigned char>(a));
  const std::uint64_t lb = byte_lanes(static_cast<unsigned char>(b));
  constexpr std::uint64_t kLow7 = ~kByteLaneHighs;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // The high bit of each lane equal to the byte, exactly (no carry crosses lanes).
  const std::uint64_t xa = w ^ la;
  const std::uint64_t xb = w ^ lb;
  const std::uint64_t hits = ~((((xa & kLow7) + kLow7) | xa) & (((xb & kLow7) + kLow7) | xb)) & kByteLaneHighs;
  // The eight high bits gathered into one byte, lane j at bit j.
  return ((hits >> 7) * 0x0102040810204080ULL) >> 56;
}

// One bit per byte of the 64 bytes from `p`, bit k set when p[k] is `a` or `b`;
// eight bytes at a time.
inline std::uint64_t byte_mask_64_by_words(const char* p, char a, char b) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) mask |= byte_mask_8(p + 8 * k, a, b) << (8 * k);
  return mask;
}

#if defined(__SSE2__)
// One bit per byte of the 16 bytes from `p`, as byte_mask_8.
inline std::uint64_t byte_mask_16(const char* p, char a, char b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(a)), _mm_cmpeq_epi8(x, _mm_set1_epi8(b)));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(hit));
}
#endif

// As byte_mask_64_by_words, sixteen bytes at a time where the target has SSE2.
inline std::uint64_t byte_mask_64(const char* p, char a, char b) {
#if defined(__SSE2__)
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) mask |= byte_mask_16(p + 16 * k, a, b) << (16 * k);
  return mask;
#else
  return byte_mask_64_by_words(p, a, b);
#endif
}

// As byte_mask_64 over the first `n` bytes from `p` (n at most 64), reading none past
// them: the last step reads the step's width back from the end, overlapping the one
// before, and bytes of fewer than eight are taken one by one.
inline std::uint64_t byte_mask_prefix(const char* p, std::size_t n, char a, char b) {
  if (n >= 64) return byte_mask_64(p, a, b);
  std::uint64_t mask = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) mask |= byte_mask_16(p + k, a, b) << k;
    if (k < n) mask |= byte_mask_16(p + n - 16, a, b) << (n - 16);
    return mask;
  }
#endif
  if (n >= 8) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) mask |= byte_mask_8(p + k, a, b) << k;
    if (k < n) mask |= byte_mask_8(p + n - 8, a, b) << (n - 8);
    return mask;
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (p[k] == a || p[k] == b) mask |= std::uint64_t{1} << k;
  }
  return mask;
}

// How many bytes of [p, end) are `c`, eight bytes at a time: with x = b ^ c, a
// byte b is `c` exactly when ((x & 0x7F) + 0x7F) | x has its high bit clear (no
// carry crosses a byte). Those bits, moved down to 1 per byte, add up in byte lanes
// for at most 255 words before the lanes are summed.
inline std::size_t byte_count_by_words(const char* p, const char* end, char c) {
  constexpr std::uint64_t kLow7 = ~kByteLaneHighs;
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFULL;
  const std::uint64_t lanes_of_c = byte_lanes(static_cast<unsigned char>(c));
  std::size_t count = 0;
  while (end - p >= 8) {
    std::uint64_t lanes = 0;
    for (int k = 0; k < 255 && end - p >= 8; ++k, p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t x = w ^ lanes_of_c;
      lanes += (~(((x & kLow7) + kLow7) | x) >> 7) & kByteLaneOnes;
    }
    const std::uint64_t pairs = (lanes & kEvenBytes) + ((lanes >> 8) & kEvenBytes);  // four 16-bit sums
    count += (pairs * 0x0001000100010001ULL) >> 48;
  }
  return count + static_cast<std::size_t>(std::count(p, end, c));
}

// As byte_count_by_words, sixteen bytes at a time where the target has SSE2.
inline std::size_t byte_count(const char* p, const char* end, char c) {
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i vc = _mm_set1_epi8(c);
  std::size_t count = 0;
  while (end - p >= 16) {
    // Each equal byte subtracts -1 from its lane: at most 255 rounds, then summed.
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, vc));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());  // two 64-bit sums
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  return count + byte_count_by_words(p, end, c);
#else
  return byte_count_by_words(p, end, c);
#endif
}

}  // namespace kx
