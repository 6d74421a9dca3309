/*
 * Finds time zones by name and converts between wall times, UTC offsets and epoch seconds. A null
 * zone means offset 0 in place_in_zone and zone_offset_at, so callers must check find_time_zone's
 * result to tell an unknown name from UTC.
 */
#include "engine/expr/time_zones.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <string>

#include "engine/text/white_space_trim.hpp"

namespace kx {

const date::time_zone* find_time_zone(std::string_view name) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return nullptr;
  try {
    // Throws for an unknown name, which becomes null below.
    return date::locate_zone(std::string(trimmed));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::int64_t instant_seconds(const OffsetDateTime& t) {
  // 01:00 on day 0 at offset 3600 is instant 0.
  return t.wall.days * 86400 + t.wall.seconds - t.offset_seconds;
}

LocalDateTime wall_at(std::int64_t epoch_seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  const std::int64_t local = epoch_seconds + offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Division truncates toward zero, so local second -1 gives day 0, rest -1, corrected to day -1,
  // second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return LocalDateTime{days, static_cast<std::int32_t>(rest), nanos};
}

std::optional<OffsetDateTime> place_in_zone(const LocalDateTime& wall, const date::time_zone* zone) {
  if (!zone) return OffsetDateTime{wall, 0};
  const date::local_seconds local{std::chrono::seconds{wall.days * 86400 + wall.seconds}};
  const date::local_info info = zone->get_info(local);
  // A wall time skipped by a clock change has no instant.
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  // For an ambiguous time `first` holds the offset before the change: the earlier instant.
  return OffsetDateTime{wall, static_cast<std::int32_t>(info.first.offset.count())};
}

std::int32_t zone_offset_at(const date::time_zone* zone, std::int64_t epoch_seconds) {
  if (!zone) return 0;
  const date::sys_seconds at{std::chrono::seconds{epoch_seconds}};
  return static_cast<std::int32_t>(zone->get_info(at).offset.count());
}

}  // namespace kx
