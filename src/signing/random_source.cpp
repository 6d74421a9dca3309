#include "signing/random_source.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace kx {

namespace {

std::expected<void, std::string> getrandom_fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::mutex g_source_mutex;
RandomSource g_source;

}  // namespace

std::expected<void, std::string> system_random_bytes(std::span<std::uint8_t> out) {
    RandomSource source;
    {
        std::lock_guard lock(g_source_mutex);
        source = g_source;
    }
    return source ? source(out) : getrandom_fill(out);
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
