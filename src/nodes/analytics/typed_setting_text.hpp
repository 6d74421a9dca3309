// Values typed from a settings text, as the pivot node's `nullValue` and the
// data-quality repair "set_default" read them. A pure function.
#pragma once

#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

// `text` (already trimmed, not empty): an optional sign and digits within 64 bits
// give Int; else a text that reads as a float gives Float; "true" and "false" give
// Bool; anything else the text as String.
Value typed_setting_text(std::string_view text);

}  // namespace kx
