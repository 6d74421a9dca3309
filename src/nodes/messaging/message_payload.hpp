// The "payload" field of a message row of the broker sources. Pure; safe from any thread.
#pragma once

#include <string_view>

#include "engine/values/value.hpp"

namespace kx {

// With `as_json`, the bytes parsed as JSON when they are JSON; otherwise (or when
// they are not) the bytes as text, invalid UTF-8 replaced.
Value message_payload_value(std::string_view bytes, bool as_json);

}  // namespace kx
