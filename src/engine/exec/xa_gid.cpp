/*
 * Builds a transaction id from readable parts and, when these do not fit the byte limit, swaps
 * their tail for a hash. The attempt token is appended last and is never shortened.
 */
#include "engine/exec/xa_gid.hpp"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "engine/values/sql_text.hpp"

namespace kx {
namespace {

std::uint64_t fnv1a(std::uint64_t hash, std::string_view text) {
  // Takes the running hash as input, so several texts can be chained; the unsigned product wraps
  // modulo 2^64.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr std::size_t kHashDigits = 16;

}  // namespace

std::string xa_attempt_token() {
  std::random_device random;
  return fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
}

std::string xa_gid(std::string_view run_id, std::string_view transaction_id, std::string_view resource_id,
                   std::string_view attempt) {
  std::string base = fmt::format("kx_{}_{}_{}", sanitize_identifier(run_id), sanitize_identifier(transaction_id),
                                 sanitize_identifier(resource_id));
  // With an 8-byte attempt, `room` is 64 - 1 - 8 = 55 and `keep` is 55 - 1 - 16 = 38, and 38 + 1 +
  // 16 + 1 + 8 is 64 again. The subtractions are unsigned, so an attempt may have at most 46
  // bytes.
  const std::size_t room = kXaGidMaxBytes - 1 - attempt.size();
  if (base.size() > room) {
    // Shortened to exactly `room` bytes of ASCII: multi-byte characters of the kept
    // prefix become "_" so the byte count cannot grow.
    const std::size_t keep = room - 1 - kHashDigits;
    std::string prefix;
    prefix.reserve(keep);
    for (std::size_t i = 0; i < base.size() && prefix.size() < keep; ++i) {
      const auto c = static_cast<unsigned char>(base[i]);
      if (c < 0x80)
        prefix.push_back(static_cast<char>(c));
      else if ((c & 0xC0) != 0x80)
        prefix.push_back('_');  // the lead byte of a character; continuation bytes are skipped
    }
    // Hashes the raw ids, not the sanitized ones, so ids that differ only in replaced characters
    // still count as different input. The zero bytes between them keep "ab" + "c" apart from "a" +
    // "bc".
    std::uint64_t hash = 14695981039346656037ull;
    hash = fnv1a(hash, run_id);
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, transaction_id);
    hash = fnv1a(hash, std::string_view("\0", 1));
    hash = fnv1a(hash, resource_id);
    base = fmt::format("{}_{:016x}", prefix, hash);
  }
  return fmt::format("{}_{}", base, attempt);
}

}  // namespace kx
