/*
 * Encoding and decoding go through libsodium, while base64_decode_described first runs its own
 * checks to name the fault and then leaves the decoding to base64_decode.
 */
#include "engine/text/base64.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace kx {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The computed length includes a terminating NUL: one input byte needs 5, four symbols and the
    // NUL.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.empty()) return std::vector<std::uint8_t>{};
    if (text.size() % 4 != 0) return std::nullopt;
    // Sized for the unpadded case; "TQ==" reserves 3 bytes, decodes to 1 and is cut to that length
    // below.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Because an end pointer is passed, libsodium can report success after stopping at a foreign
    // character, so the end must also be compared with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

namespace {

int symbol_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_described(std::string_view text) {
    const std::size_t len = text.size();
    // At most two "=" are taken as padding; a third is left among the data and reported as an
    // invalid symbol.
    std::size_t data_end = len;  // where padding starts
    while (data_end > 0 && len - data_end < 2 && text[data_end - 1] == '=') --data_end;
    for (std::size_t i = 0; i < data_end; ++i) {
        if (symbol_value(text[i]) < 0)
            return std::unexpected(
                fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
    }
    // One leftover symbol carries only 6 bits, too few for a byte.
    if (data_end % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", data_end));
    if (len % 4 != 0 || (data_end % 4 == 0 && data_end != len)) return std::unexpected(std::string("Invalid padding"));
    if (data_end > 0) {
        const std::size_t last = data_end - 1;
        const int value = symbol_value(text[last]);
        // Two leftover symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two
        // bytes, leaving 2. In "TR==", R is 17 and 17 & 0x0F is 1, so it is refused, while Q (16)
        // passes.
        const int unused = data_end % 4 == 2 ? 0x0F : data_end % 4 == 3 ? 0x03 : 0;
        if ((value & unused) != 0)
            return std::unexpected(
                fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
    }
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(std::string("Invalid padding"));
    return std::move(*bytes);
}

}  // namespace kx
