// Percent-encoding of texts placed into URLs and form bodies. Pure functions; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// RFC 3986: every byte but the unreserved characters (letters, digits, "-", ".",
// "_", "~") as "%XX" with upper-case digits.
std::string percent_encode(std::string_view text);

// A value placed into a URL's path: as percent_encode, except that "." and ".." are
// "%2E" and "%2E%2E", so that no value reads as a dot segment.
std::string percent_encode_segment(std::string_view text);

// application/x-www-form-urlencoded: as percent_encode, except that a space is "+"
// and "~" is encoded.
std::string form_urlencode(std::string_view text);

}  // namespace kx
