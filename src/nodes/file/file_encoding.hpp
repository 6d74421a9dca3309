// Text encodings of the file nodes: file bytes to text and text to file bytes in
// one of a fixed set of encodings chosen by a free-text name (UTF-8, UTF-16,
// ASCII, ISO-8859-1, windows-1252). Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Trimmed of Unicode white space, ASCII letters lowercased, "_" turned into "-".
std::string normalize_encoding_name(std::string_view name);

// True for ascii, us-ascii, latin1, latin-1, iso-8859-1, cp1252 and windows-1252
// (after normalisation).
bool is_single_byte_encoding(std::string_view name);

// True for the empty name, "utf8" and "utf-8" (after normalisation).
bool is_utf8_encoding(std::string_view name);

// The windows-1252 byte of `c`, or none when the code page has no such character.
std::optional<std::uint8_t> cp1252_encode_char(char32_t c);

// "unsupported encoding '{}' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)"
// with the normalised name.
std::string unsupported_encoding_error(std::string_view normalized_name);

// The bytes as UTF-8 text. Only UTF-8 can fail on data (at the first invalid byte);
// every other supported encoding always decodes.
std::expected<std::string, std::string> decode_text(std::string_view bytes, std::string_view name);

struct EncodedText {
  std::string bytes;
  // Characters that the encoding cannot hold and that were written as "?".
  std::uint64_t replaced = 0;
};

// `text` (UTF-8) as bytes in the encoding; "utf-16be" is refused for writing.
std::expected<EncodedText, std::string> encode_text_without_bom(std::string_view text, std::string_view name);
// As encode_text_without_bom, with the mark FF FE first for "utf-16" and "utf-16le".
std::expected<EncodedText, std::string> encode_text(std::string_view text, std::string_view name);

}  // namespace kx
