/*
 * Fills buffers with random bytes from a replaceable source, falling back to libsodium when none
 * is set.
 */
#include "signing/random_source.hpp"

#include <sodium.h>
#include <mutex>

namespace kx {

namespace {

// libsodium's generator (getrandom underneath); it cannot fail once initialised.
std::expected<void, std::string> sodium_fill(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
    return {};
}

std::mutex g_source_mutex;
RandomSource g_source;

}  // namespace

std::expected<void, std::string> system_random_bytes(std::span<std::uint8_t> out) {
    RandomSource source;
    {
        // The source is copied under the lock and called after its release, so it may itself call
        // set_random_source without deadlock.
        std::lock_guard lock(g_source_mutex);
        source = g_source;
    }
    return source ? source(out) : sodium_fill(out);
}

RandomSource set_random_source(RandomSource source) {
    std::lock_guard lock(g_source_mutex);
    std::swap(g_source, source);
    return source;
}

void ensure_sodium() {
    static const int ready = sodium_init();
    (void)ready;
}

}  // namespace kx
