// The system random source (libsodium's randombytes_buf, over getrandom), with a
// seam that tests use to make it fail. Thread-safe; the seam is meant to be set
// while no other thread draws random bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace kx {

// Fills `out`; on failure returns the source's error description.
std::expected<void, std::string> system_random_bytes(std::span<std::uint8_t> out);

using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;
// Replaces the source (empty: the system source again); returns the previous one.
RandomSource set_random_source(RandomSource source);

// Ensures libsodium is initialised; safe to call from any thread, any number of times.
void ensure_sodium();

}  // namespace kx
