// Value: the engine's field value. Null, Bool, Int, Float and Decimal are stored
// inline; String, Date, DateTime and Json own their storage. Copying a Value is deep.
// A plain value type: distinct values may be used from distinct threads freely.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "engine/json/json.hpp"
#include "engine/values/decimal.hpp"

namespace kx {

struct Null {
  friend bool operator==(Null, Null) { return true; }
};
// Dates and date-times are texts in the form their producer wrote; only the
// variant tells them from a String.
struct Date {
  std::string text;
  friend bool operator==(const Date&, const Date&) = default;
};
struct DateTime {
  std::string text;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The variant order is part of the contract: untagged reading tries it in this order.
using Value = std::variant<Null, bool, std::int64_t, double, Decimal, std::string, Date, DateTime, Json>;

enum class ValueKind : std::uint8_t { Null, Bool, Int, Float, Decimal, String, Date, DateTime, Json };

inline ValueKind value_kind(const Value& v) { return static_cast<ValueKind>(v.index()); }
inline bool is_null(const Value& v) { return std::holds_alternative<Null>(v); }

// Lane variables and similar name-to-value maps.
using Variables = std::map<std::string, Value, std::less<>>;

}  // namespace kx
