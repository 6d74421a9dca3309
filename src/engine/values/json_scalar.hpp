// Reading one JSON scalar from a JsonSource into a value: null, flag, number or
// string, an integer above the signed 64-bit range as a double. Arrays and objects
// are the caller's. Used by one thread at a time (the source's).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "engine/json/json_source.hpp"
#include "engine/values/value.hpp"

namespace kx {

// True for the types take_json_scalar reads.
inline bool is_json_scalar(JsonType type) { return type != JsonType::Array && type != JsonType::Object; }

// Takes the scalar of `type` (as peeked, is_json_scalar) into `out`: a Value or a
// variant of Null, bool, std::int64_t, double and std::string. False on a read error.
template <class Out>
bool take_json_scalar(JsonSource& src, JsonType type, Out& out) {
  switch (type) {
    case JsonType::Null:
      out = Null{};
      return src.take_null();
    case JsonType::Bool: {
      bool b = false;
      if (!src.take_bool(b)) return false;
      out = b;
      return true;
    }
    case JsonType::Unsigned:
    case JsonType::Negative:
    case JsonType::Float: {
      JsonNumber n;
      if (!src.take_number(n)) return false;
      if (n.kind == JsonNumber::Kind::Negative) out = n.i;
      else if (n.kind == JsonNumber::Kind::Float) out = n.f;
      else if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        out = static_cast<std::int64_t>(n.u);
      else out = static_cast<double>(n.u);
      return true;
    }
    default: {
      std::string text;
      if (!src.take_string(text)) return false;
      out = std::move(text);
      return true;
    }
  }
}

}  // namespace kx
