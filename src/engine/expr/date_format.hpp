// Writing of dates and date-times: the fixed output forms of the date functions
// and a strftime-style formatter with English month and day names whatever the
// machine's locale. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/expr/date_parse.hpp"

namespace kx {

// "%Y-%m-%d".
std::string write_date(std::int64_t days);
// "%Y-%m-%d %H:%M:%S", then "." and 3, 6 or 9 digits when the fraction is not zero.
std::string write_local_datetime(const LocalDateTime& t);
// RFC 3339 with the offset as +HH:MM (never Z) and the fraction as above.
std::string write_instant(const LocalDateTime& wall, std::int32_t offset_seconds);

// The local date-time written with a strftime pattern; none when the pattern holds
// a directive the formatter does not know or one that needs an offset or a zone.
std::optional<std::string> format_local_datetime(const LocalDateTime& t, std::string_view pattern);

// A user pattern ("dd/MM/yyyy HH:mm") as a strftime pattern; a pattern that holds
// "%" is returned unchanged.
std::string user_pattern_to_strftime(std::string_view pattern);

}  // namespace kx
