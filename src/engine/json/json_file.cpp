/*
 * Reads a file whole into a string, accepting it only as valid UTF-8, and hands JSON text to
 * parse_json; both report a failure as a string.
 */
#include "engine/json/json_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/json/json_reader.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

namespace {

std::string os_error(int err) { return std::string(std::strerror(err)); }

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal that interrupts the read is no failure, so the read is tried again.
            if (errno == EINTR) continue;
            // Kept before close, which may itself change errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!utf8_is_valid(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<Json, std::string> parse_json_text(std::string_view text) { return parse_json(text); }

}  // namespace kx
