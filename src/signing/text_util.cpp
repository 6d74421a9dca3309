/*
 * Checks, counts, trims and repairs UTF-8 text. All but the counting function walk the text with
 * one strict decoder, which moves the position only on success. After a failure the caller must
 * therefore stop or step forward itself, or its loop would never end.
 */
#include "signing/text_util.hpp"

#include <optional>

namespace kx {

namespace {

// Decodes one UTF-8 sequence at `i` and advances past it; none when ill-formed.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    // The smallest code point that needs this length; it exposes overlong forms, such as C0 80 for
    // zero.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is ill-formed; testing here keeps the loop below
    // within the view.
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values beyond the Unicode range and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!decode_utf8(text, i)) return false;
    return true;
}

std::size_t utf8_scalar_count(std::string_view text) {
    std::size_t n = 0;
    // Counts bytes that start a character: "é" is two bytes, but only the first counts.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        auto cp = decode_utf8(text, next);
        if (!cp || !white_space(*cp)) break;
        start = next;
    }
    std::size_t end = start;  // just past the last character that is not white space
    // Scans forwards because UTF-8 is decoded from its first byte. For " a b " start is 1 and end
    // moves to 2, then 4, giving "a b". An ill-formed byte counts as text and is kept.
    for (std::size_t i = start; i < text.size();) {
        auto cp = decode_utf8(text, i);
        if (!cp) {
            ++i;
            end = i;
        } else if (!white_space(*cp)) {
            end = i;
        }
    }
    return text.substr(start, end - start);
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (decode_utf8(text, i)) {
            out.append(text.substr(start, i - start));
        } else {
            out.append("\xEF\xBF\xBD");
            // Resumes one byte later, so each undecodable byte gets its own mark: E2 82 41 becomes
            // two marks and "A".
            i = start + 1;
        }
    }
    return out;
}

}  // namespace kx
