// Escaping of text for XML content and attribute values: & < > " ' become
// entities, and every character outside XML 1.0's Char production (control
// characters other than tab, line feed and carriage return, surrogates, U+FFFE,
// U+FFFF, and bytes that are not UTF-8) becomes U+FFFD. The white space that a
// reader would normalise is written as a character reference, so the text reads
// back unchanged: a carriage return always ("&#13;"), and in attribute values also
// tab and line feed ("&#9;", "&#10;").
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// For element content.
std::string xml_escape(std::string_view text);

// For an attribute value between quotes.
std::string xml_attribute_escape(std::string_view text);

// The text with every character outside XML 1.0's Char production replaced by
// U+FFFD and nothing escaped (for CDATA sections).
std::string xml_valid_chars(std::string_view text);

// True for a code point of XML 1.0's Char production.
bool is_xml_char(char32_t c);

// XML 1.0's NameStartChar and NameChar productions (":" included).
bool is_xml_name_start(char32_t c);
bool is_xml_name_char(char32_t c);

}  // namespace kx
