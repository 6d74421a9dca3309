// Finds a secret in a text in the forms it takes on its way into messages and
// row samples: as it is, percent-encoded (inside a URL: "%XX" in either case)
// or JSON-escaped ("\"", "\\", "\/", "\n" and the like, "\uXXXX" with surrogate
// pairs), each byte or character in any of these forms. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kx {

// The length of the longest stretch of `text` from `pos` that spells `secret`;
// 0 when none does.
std::size_t secret_form_length(std::string_view text, std::size_t pos, std::string_view secret);

}  // namespace kx
