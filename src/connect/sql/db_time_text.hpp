// The text forms in which database dates and times enter the engine: date
// YYYY-MM-DD (a year outside 0..9999 signed and padded to five characters), time
// HH:MM:SS, a fraction of 3, 6 or 9 digits only when the sub-second part is not zero,
// naive date-time "date time" and UTC date-time "dateTtime+00:00".
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

std::string db_date_text(int year, unsigned month, unsigned day);
// `nanos` below one second.
std::string db_time_text(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos);
// Days and microseconds counted from 2000-01-01 00:00:00 (the PostgreSQL epoch).
std::string db_date_from_days(std::int64_t days_since_2000);
std::string db_naive_from_micros(std::int64_t micros_since_2000);
std::string db_utc_from_micros(std::int64_t micros_since_2000);
std::string db_time_from_micros(std::int64_t micros_of_day);

}  // namespace kx
