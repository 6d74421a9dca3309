// The value of a column of raw bytes: the text itself when the bytes are valid UTF-8
// without a zero byte, else "\x" and every byte as two lowercase hex digits.
// Pure function; callable from any thread.
#pragma once

#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

Value bytes_to_text_value(std::string_view bytes);

}  // namespace kx
