// Date conversions of the expression language shared by the date functions:
// a value read as a date-time with an offset, and whole units between two dates.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/expr/date_parse.hpp"
#include "engine/values/value.hpp"

namespace date {
class time_zone;
}

namespace kx {

// The text of a String, Date or DateTime (anything else, or no value: none).
std::optional<std::string_view> date_text(const Value* v);

// The local date-time a String, Date or DateTime value's text reads as.
std::optional<LocalDateTime> arg_datetime(const Value* v);

// An RFC 3339 text keeps its own offset; any other readable text is a wall-clock
// time in `zone` (null: UTC), the earlier instant when the zone passes it twice,
// none when the zone skips it.
std::optional<OffsetDateTime> datetime_from_text_in_zone(const Value* v, const date::time_zone* zone);

// Int: (second - first) in whole seconds truncated toward zero, divided by
// `seconds_per_unit` truncated toward zero; Null when either date does not read.
Value whole_units_between(const Value* first, const Value* second, std::int64_t seconds_per_unit);

}  // namespace kx
