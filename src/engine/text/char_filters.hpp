// Character filters over UTF-8 text: each keeps, drops or replaces characters
// (Unicode scalar values) one by one and never fails. Bytes that are not valid UTF-8
// count as one character per ill-formed subpart: kept as they are where characters
// are kept, replaced where other characters are replaced.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Letters and digits kept, every other character replaced by "-" (runs not merged).
std::string slug_chars(std::string_view text);
// Letters, digits and "-" kept, every other character replaced by "_".
std::string sanitize_file_chars(std::string_view text);
// Accented Latin letters of U+00C0..U+00FC replaced by their base letter; Æ, Ø, ß,
// Ý, ÿ and everything else kept.
std::string strip_accents(std::string_view text);
// Only the ASCII digits 0-9, in order.
std::string keep_ascii_digits(std::string_view text);
// Only the ASCII digits and "-", in order.
std::string keep_digits_and_dashes(std::string_view text);
// Every White_Space character removed, wherever it stands.
std::string strip_whitespace(std::string_view text);

}  // namespace kx
