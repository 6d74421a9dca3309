// The encodings a mail message needs: quoted-printable bodies with CRLF line ends,
// base64 in 76-character lines, RFC 2047 words for header texts that are not plain
// ASCII, RFC 2231 file-name parameters, and header texts with line breaks blanked.
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kx {

// True when every byte is printable ASCII or a blank (0x20..0x7e, tab).
bool is_plain_ascii(std::string_view text);

// CR and LF each replaced by a blank, so the text stays on its header line.
std::string header_safe(std::string_view text);

// Quoted-printable (RFC 2045) with lines of at most 76 characters; LF and CRLF in
// `text` become CRLF line ends.
std::string quoted_printable(std::string_view text);

// Base64 in lines of 76 characters joined by CRLF (none after the last).
std::string base64_lines(std::span<const unsigned char> bytes);

// `text` unchanged when plain ASCII (and free of "=?"), else "=?UTF-8?B?...?="
// words of at most 75 characters, split between UTF-8 characters and joined by a
// folding CRLF and blank.
std::string encoded_words(std::string_view text);

// A header parameter `name`="value" (quotes and backslashes escaped); a value that
// is not plain ASCII is written as name*=UTF-8''percent-encoded (RFC 2231).
std::string mime_parameter(std::string_view name, std::string_view value);

}  // namespace kx
