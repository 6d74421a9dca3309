// Time zones of the IANA database (the system's zoneinfo), looked up by exact
// name, and the placing of wall-clock times in a zone. The database is loaded once
// per process and read-only afterwards; every function is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/expr/date_parse.hpp"

namespace date {
class time_zone;
}

namespace kx {

// The zone named exactly (letter case included) by the trimmed text, or null.
const date::time_zone* find_time_zone(std::string_view name);

// Seconds since 1970-01-01T00:00:00Z of a wall time at an offset.
std::int64_t instant_seconds(const OffsetDateTime& t);
// The wall time `seconds` after the epoch, at `offset_seconds` from UTC.
LocalDateTime wall_at(std::int64_t epoch_seconds, std::int32_t nanos, std::int32_t offset_seconds);

// The wall time placed in `zone` (null: UTC). A time the zone passes twice is the
// earlier instant; a time it skips gives none.
std::optional<OffsetDateTime> place_in_zone(const LocalDateTime& wall, const date::time_zone* zone);

// The offset of `zone` (null: UTC) at an instant.
std::int32_t zone_offset_at(const date::time_zone* zone, std::int64_t epoch_seconds);

}  // namespace kx
