// Date functions of the built-in library: current date and time (UTC), date
// parts, comparisons, differences, period starts and ends, arithmetic, formats
// and time zones. Dates are read leniently from String, Date and DateTime texts;
// whatever does not read gives Null. Safe from any thread.
#pragma once

#include <span>

#include "engine/values/value.hpp"

namespace kx {

Value fn_today(std::span<Value> args);
Value fn_now(std::span<Value> args);
Value fn_year(std::span<Value> args);
Value fn_quarter(std::span<Value> args);
Value fn_month(std::span<Value> args);
Value fn_day(std::span<Value> args);
Value fn_hour(std::span<Value> args);
Value fn_minute(std::span<Value> args);
Value fn_second(std::span<Value> args);
Value fn_day_of_week(std::span<Value> args);
Value fn_is_weekend(std::span<Value> args);
Value fn_is_before(std::span<Value> args);
Value fn_is_after(std::span<Value> args);
Value fn_diff_days(std::span<Value> args);
Value fn_diff_hours(std::span<Value> args);
Value fn_diff_minutes(std::span<Value> args);
Value fn_diff_seconds(std::span<Value> args);
Value fn_start_of_month(std::span<Value> args);
Value fn_end_of_month(std::span<Value> args);
Value fn_start_of_year(std::span<Value> args);
Value fn_to_unix_timestamp(std::span<Value> args);
Value fn_to_unix_timestamp_ms(std::span<Value> args);

Value fn_add_days(std::span<Value> args);
Value fn_add_months(std::span<Value> args);
Value fn_add_years(std::span<Value> args);
Value fn_add_hours(std::span<Value> args);
Value fn_add_minutes(std::span<Value> args);
Value fn_add_seconds(std::span<Value> args);
Value fn_date_format(std::span<Value> args);
Value fn_parse_date(std::span<Value> args);
Value fn_to_utc(std::span<Value> args);
Value fn_to_timezone(std::span<Value> args);

}  // namespace kx
