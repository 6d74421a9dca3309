// Escaping of text for XML content and attribute values: & < > " ' become
// entities, and every character outside XML 1.0's Char production (control
// characters other than tab, line feed and carriage return, surrogates, U+FFFE,
// U+FFFF, and bytes that are not UTF-8) becomes U+FFFD.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string xml_escape(std::string_view text);

// The text with every character outside XML 1.0's Char production replaced by
// U+FFFD and nothing escaped (for CDATA sections).
std::string xml_valid_chars(std::string_view text);

// True for a code point of XML 1.0's Char production.
bool is_xml_char(char32_t c);

}  // namespace kx
