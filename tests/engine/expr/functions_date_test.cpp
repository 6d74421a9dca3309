/*
 * Runs the date and time functions through tables of calls, and tests the parser and the zone
 * helpers beneath them directly. Text is first read leniently into a local date and time; the
 * functions then take parts, add units, format or change zones. The recurring distinction is
 * between the written clock, which most functions use as it stands, and the instant, which to_utc
 * and to_timezone work with. Input that cannot be read and results out of range are expected as
 * Null.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <limits>
#include <optional>
#include <string>

#include "engine/expr/date_conversions.hpp"
#include "engine/expr/date_format.hpp"
#include "engine/expr/date_parse.hpp"
#include "engine/expr/functions_date.hpp"
#include "engine/expr/time_zones.hpp"
#include "function_table.hpp"

namespace kx {
namespace functions_date_test {

using test::D;
using test::DT;
using test::FnCase;
using test::I;
using test::J;
using test::S;

// Used as a count of days, months or hours to show that arithmetic out of range ends in Null and
// does not wrap around.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(LenientDates, AcceptedFormsInOrder) {
  // An empty want means that the text must be refused. Slashed dates are read day first, so
  // 03/04/2024 is 3 April; 12/31/2024 has no month 31 and is taken month first, and 13/25/2024
  // fits neither. A written offset is dropped and the clock kept, so 23:30 at -05:00 stays 23:30.
  // A time needs its seconds, and hour 24 is refused.
  struct Case {
    const char* text;
    std::optional<std::string> want;  // written as a local date-time
  } cases[] = {
      {"2024-03-05 10:20:30.5", "2024-03-05 10:20:30.500"},
      {"2024-03-05T10:20:30", "2024-03-05 10:20:30"},
      {"2024-03-05T10:20:30.000001", "2024-03-05 10:20:30.000001"},
      {"05/03/2024 10:20:30", "2024-03-05 10:20:30"},
      {"2024-03-05T10:20:30Z", "2024-03-05 10:20:30"},
      {"2024-03-05T23:30:00-05:00", "2024-03-05 23:30:00"},
      {"2024-03-05 10:20:30+02:00", "2024-03-05 10:20:30"},
      {"2024-03-05", "2024-03-05 00:00:00"},
      {"05/03/2024", "2024-03-05 00:00:00"},
      {"03/04/2024", "2024-04-03 00:00:00"},
      {"12/31/2024", "2024-12-31 00:00:00"},
      {"2024/03/05", "2024-03-05 00:00:00"},
      {"  2024-03-05 \t", "2024-03-05 00:00:00"},
      {"2024-3-5", "2024-03-05 00:00:00"},
      {"2024-02-29", "2024-02-29 00:00:00"},
      {"2024-03-05 10:20", std::nullopt},
      {"20240305", std::nullopt},
      {"2024-03-05 junk", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"13/25/2024", std::nullopt},
      {"2024-03-05 24:00:00", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_datetime_lenient(c.text);
    // Once both sides agree on having a value, the check of got alone covers both dereferences
    // below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      // The fraction is written with 3 or 6 digits in these cases, so .5 comes back as .500 and
      // one microsecond as .000001.
      EXPECT_EQ(write_local_datetime(*got), *c.want) << c.text;
    }
  }
}

TEST(DateFunctions, PartsAndComparisons) {
  // Text, Date and DateTime are accepted, but an Int is not taken for a year, and a date inside
  // Json gives Null. Weekdays count from Sunday as 0, so Saturday 2024-03-09 is 6. Seconds drop
  // their fraction, and the hour is the written one, whatever the offset.
  const FnCase cases[] = {
      {"year", {I(2024)}, Null{}},
      {"year", {S("2024-03-05")}, I(2024)},
      {"year", {D("2024-03-05")}, I(2024)},
      {"year", {DT("2024-03-05 10:00:00")}, I(2024)},
      {"year", {J(R"("2024-03-05")")}, Null{}},
      {"year", {Null{}}, Null{}},
      {"year", {}, Null{}},
      {"month", {S("05/03/2024")}, I(3)},
      {"day", {S("05/03/2024")}, I(5)},
      {"hour", {S("2024-03-05T23:30:00-05:00")}, I(23)},
      {"minute", {S("2024-03-05 10:20:30")}, I(20)},
      {"second", {S("2024-03-05 10:20:30.9")}, I(30)},
      {"quarter", {S("2024-04-01")}, I(2)},
      {"quarter", {S("2024-03-31")}, I(1)},
      {"quarter", {S("2024-12-31")}, I(4)},
      {"day_of_week", {S("2024-03-03")}, I(0)},
      {"day_of_week", {S("2024-03-09")}, I(6)},
      {"day_of_week", {S("2024-02-29")}, I(4)},
      {"is_weekend", {S("2024-03-09")}, true},
      {"is_weekend", {S("2024-03-03")}, true},
      {"is_weekend", {S("2024-03-05")}, false},
      {"is_weekend", {S("nope")}, Null{}},
      {"is_before", {S("2024-03-05 10:00:00"), S("2024-03-05 10:00:00.001")}, true},
      {"is_after", {S("2024-03-05 10:00:00"), S("2024-03-05 10:00:00.001")}, false},
      {"is_before", {S("2024-03-05"), S("2024-03-05")}, false},
      {"is_after", {S("2024-03-06"), S("2024-03-05 23:59:59")}, true},
      {"is_before", {S("x"), S("2024-03-05")}, Null{}},
      {"is_after", {S("2024-03-05")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(DateFunctions, DifferencesAndPeriods) {
  // Differences are second minus first. diff_days counts calendar dates, so 23:00 to 01:00 the
  // next day is 1 although only two hours pass. The smaller units count full units cut toward
  // zero: 2:59:59 is 2 hours, -90 seconds is -1 minute and -0.5 seconds is 0. The Unix time of
  // 10:00 at +02:00 is that of 10:00 UTC, since the offset is ignored. 1900 and 2000 cover the
  // century rule for leap years.
  const FnCase cases[] = {
      {"diff_days", {S("2024-03-01"), S("2024-02-28")}, I(-2)},
      {"diff_days", {S("2024-01-01 23:00:00"), S("2024-01-02 01:00:00")}, I(1)},
      {"diff_days", {S("2024-02-28"), S("2024-03-01")}, I(2)},
      {"diff_days", {S("2023-02-28"), S("2023-03-01")}, I(1)},
      {"diff_days", {S("2024-02-28"), I(5)}, Null{}},
      {"diff_hours", {S("2024-03-05 10:00:00"), S("2024-03-05 12:59:59")}, I(2)},
      {"diff_minutes", {S("2024-03-05 10:00:00"), S("2024-03-05 09:58:30")}, I(-1)},
      {"diff_seconds", {S("2024-03-05 10:00:00"), S("2024-03-05 09:59:59.5")}, I(0)},
      {"diff_seconds", {S("2024-03-05 10:00:00"), S("2024-03-05 10:00:01.999")}, I(1)},
      {"diff_hours", {S("x"), S("2024-03-05")}, Null{}},
      {"start_of_month", {S("2024-02-10")}, D("2024-02-01")},
      {"end_of_month", {S("2024-02-10")}, D("2024-02-29")},
      {"end_of_month", {S("2023-02-10")}, D("2023-02-28")},
      {"end_of_month", {S("1900-02-01")}, D("1900-02-28")},
      {"end_of_month", {S("2000-02-01")}, D("2000-02-29")},
      {"end_of_month", {S("2024-12-31 23:59:59")}, D("2024-12-31")},
      {"end_of_month", {S("2024-04-03")}, D("2024-04-30")},
      {"start_of_year", {S("2024-02-10 10:00:00")}, D("2024-01-01")},
      {"start_of_month", {Null{}}, Null{}},
      {"to_unix_timestamp", {S("1970-01-02")}, I(86400)},
      {"to_unix_timestamp", {S("1969-12-31 23:59:59")}, I(-1)},
      {"to_unix_timestamp", {S("2024-03-05T10:00:00+02:00")}, I(1709632800)},
      {"to_unix_timestamp_ms", {S("1970-01-01 00:00:01.2345")}, I(1234)},
      {"to_unix_timestamp_ms", {S("1969-12-31 23:59:59.5")}, I(-500)},
      {"to_unix_timestamp", {S("")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(DateFunctions, WholeUnitsBetweenTruncatesTowardZero) {
  // From a to b is 36 hours, or 129600 / 86400 = 1.5 days, which gives 1. The reverse gives -1,
  // where rounding down would give -2. From c back to d is exactly 2 days because of 29 February.
  const Value a = S("2024-01-01"), b = S("2024-01-02 12:00:00"), c = S("2024-03-01"), d = S("2024-02-28");
  test::expect_same_value(whole_units_between(&a, &b, 86400), I(1));
  test::expect_same_value(whole_units_between(&b, &a, 86400), I(-1));
  test::expect_same_value(whole_units_between(&c, &d, 86400), I(-2));
  // A null pointer stands for a missing argument and gives Null.
  test::expect_same_value(whole_units_between(&a, nullptr, 1), Null{});
}

// The clock moves, so only the type and the shape of the text are checked. The two names for today
// are not compared with each other, as midnight could fall between the calls.
TEST(DateFunctions, TodayAndNowAreUtcTexts) {
  const Value today = test::call("today", {});
  ASSERT_TRUE(std::holds_alternative<Date>(today));
  EXPECT_TRUE(RE2::FullMatch(std::get<Date>(today).text, R"(\d{4}-\d{2}-\d{2})"));
  const Value alias = test::call("current_date", {});
  ASSERT_TRUE(std::holds_alternative<Date>(alias));
  for (const char* name : {"now", "current_timestamp"}) {
    const Value now = test::call(name, {});
    ASSERT_TRUE(std::holds_alternative<DateTime>(now)) << name;
    // The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is written as +00:00
    // and not as Z.
    EXPECT_TRUE(RE2::FullMatch(std::get<DateTime>(now).text,
                               R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"))
        << std::get<DateTime>(now).text;
  }
}

TEST(DateFunctions, AddDaysMonthsYears) {
  // Adding days, months or years gives a Date and drops the time; smaller units give a DateTime. A
  // day that the target month lacks becomes its last day, so 31 January plus one month is 29
  // February 2024. The count may be text or a Float, where 1.9 counts as 1, but a Decimal gives
  // Null. Of the two long second counts, the first times 1000 exceeds an Int and the second just
  // fits, yet both are Null as the date would be out of range.
  const FnCase cases[] = {
      {"add_days", {S("2024-02-28"), I(1)}, D("2024-02-29")},
      {"add_days", {S("2023-02-28"), I(1)}, D("2023-03-01")},
      {"add_days", {S("2024-03-05 23:30:00"), I(1)}, D("2024-03-06")},
      {"add_days", {S("2024-03-05"), S("-5")}, D("2024-02-29")},
      {"add_days", {S("2024-03-05"), 1.9}, D("2024-03-06")},
      {"add_days", {S("2024-03-05"), Value(decimal_from_int(1))}, Null{}},
      {"add_days", {S("2024-03-05"), I(1000000000000000000)}, Null{}},
      {"add_days", {S("2024-03-05"), I(kMax)}, Null{}},
      {"add_days", {S("2024-03-05")}, Null{}},
      {"add_days", {S("x"), I(1)}, Null{}},
      {"add_months", {S("2024-01-31"), I(1)}, D("2024-02-29")},
      {"add_months", {S("2023-01-31"), I(1)}, D("2023-02-28")},
      {"add_months", {S("2024-03-31"), I(-1)}, D("2024-02-29")},
      {"add_months", {S("2024-01-15"), I(-1)}, D("2023-12-15")},
      {"add_months", {S("2024-01-15 10:00:00"), I(25)}, D("2026-02-15")},
      {"add_months", {S("2024-01-15"), I(kMax)}, Null{}},
      {"add_years", {S("2024-02-29"), I(1)}, D("2025-02-28")},
      {"add_years", {S("2024-02-29"), I(4)}, D("2028-02-29")},
      {"add_years", {S("2024-01-01"), I(40000)}, Null{}},
      {"add_years", {S("2024-01-01"), Null{}}, Null{}},
      {"add_hours", {S("2024-03-05 22:00:00"), I(3)}, DT("2024-03-06 01:00:00")},
      {"add_seconds", {S("2024-03-05 10:00:00.5"), I(1)}, DT("2024-03-05 10:00:01.500")},
      {"add_seconds", {S("2024-03-05 10:00:00.000001"), I(0)}, DT("2024-03-05 10:00:00.000001")},
      {"add_seconds", {S("2024-03-05 10:00:00.123456789"), I(0)}, DT("2024-03-05 10:00:00.123456789")},
      {"add_seconds", {S("2024-03-05"), I(-1)}, DT("2024-03-04 23:59:59")},
      {"add_minutes", {S("2024-03-05"), I(90)}, DT("2024-03-05 01:30:00")},
      {"add_hours", {S("2024-02-28 23:00:00"), I(1)}, DT("2024-02-29 00:00:00")},
      {"add_hours", {S("2024-03-05"), I(kMax)}, Null{}},
      {"add_seconds", {S("2024-03-05"), I(9223372036854776)}, Null{}},
      {"add_seconds", {S("2024-03-05"), I(9223372036854775)}, Null{}},
      {"add_minutes", {S("2024-03-05"), S("x")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(DateFunctions, DateFormatPatterns) {
  // 14:07 in the afternoon, a one-digit day and month and a three-digit fraction make padding, the
  // 12-hour clock and the fraction codes visible in the output.
  const Value t = S("2024-03-05 14:07:09.123");
  const FnCase cases[] = {
      {"date_format", {t, S("dd/MM/yyyy HH:mm:ss.SSS")}, S("05/03/2024 14:07:09.123")},
      {"date_format", {t, S("DDD")}, S("065")},
      {"date_format", {t, S("hh:mm A")}, S("02:07 PM")},
      {"date_format", {t, S("%Y%m%d")}, S("20240305")},
      {"date_format", {t, S("Date: yyyy")}, S("Dpmte: 2024")},
      {"date_format", {t, S("MMMM MMM YY")}, S("March Mar 24")},
      {"date_format", {t, S("MMm")}, S("%M")},
      {"date_format", {t, S("%A %a %B %b %e %-d %j")}, S("Tuesday Tue March Mar  5 5 065")},
      {"date_format", {t, S("%.f|%f|%.3f|%6f|%%")}, S(".123|123000000|.123|123000|%")},
      {"date_format", {t, S("%F %T %p %P %I")}, S("2024-03-05 14:07:09 PM pm 02")},
      {"date_format", {S("2024-03-05 00:30:00"), S("hh a")}, S("12 am")},
      {"date_format", {S("2024-03-05 00:30:00"), S("%I a")}, S("12 a")},
      {"date_format", {S("2024-12-31"), S("%j")}, S("366")},
      {"date_format", {S("2024-12-30"), S("%G-W%V")}, S("2025-W01")},
      {"date_format", {t, S("%Q")}, Null{}},
      {"date_format", {t, S("%z")}, Null{}},
      {"date_format", {t, S("%Z")}, Null{}},
      {"date_format", {t, S("50%")}, Null{}},
      {"date_format", {t}, Null{}},
      {"date_format", {S("x"), S("yyyy")}, Null{}},
      {"date_format", {I(5), S("yyyy")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(DateFunctions, ParseDateWithAndWithoutFormat) {
  // The format uses percent codes; "dd.MM.yyyy", which date_format understands, matches nothing
  // here. An empty format acts like none at all. The whole text must match and every part must be
  // valid, even those the Date does not keep: hour 25 fails, and so does Mon for a Tuesday. Day
  // 065 of 2024 is 31 + 29 + 5, so 5 March. A time without a date gives Null.
  const FnCase cases[] = {
      {"parse_date", {S("05.03.2024"), S("%d.%m.%Y")}, D("2024-03-05")},
      {"parse_date", {S("05.03.2024 10:20"), S("%d.%m.%Y %H:%M")}, D("2024-03-05")},
      {"parse_date", {S("2024-03-05 10:20:30")}, D("2024-03-05")},
      {"parse_date", {S("2024-03-05 10:20:30"), S("")}, D("2024-03-05")},
      {"parse_date", {S("05.03.2024"), S("dd.MM.yyyy")}, Null{}},
      {"parse_date", {S("31.02.2024"), S("%d.%m.%Y")}, Null{}},
      {"parse_date", {S("05.03.2024x"), S("%d.%m.%Y")}, Null{}},
      {"parse_date", {S("05.03.2024 25:00"), S("%d.%m.%Y %H:%M")}, Null{}},
      {"parse_date", {S("05 Mar 2024"), S("%d %b %Y")}, D("2024-03-05")},
      {"parse_date", {S("5 march 2024"), S("%d %B %Y")}, D("2024-03-05")},
      {"parse_date", {S("2024-065"), S("%Y-%j")}, D("2024-03-05")},
      {"parse_date", {S("Tue 2024-03-05"), S("%a %F")}, D("2024-03-05")},
      {"parse_date", {S("Mon 2024-03-05"), S("%a %F")}, Null{}},
      {"parse_date", {S("10:20"), S("%H:%M")}, Null{}},
      {"parse_date", {S("junk")}, Null{}},
      {"parse_date", {}, Null{}},
  };
  test::run_cases(cases);
}

TEST(TimeZoneFunctions, ToUtcGapsAndOverlaps) {
  // An offset written in the text beats the zone argument, so 12:00 at +02:00 is 10:00 UTC even
  // with New York given. A missing or null zone means UTC, but an empty name gives Null. Names are
  // trimmed and case-sensitive. In the repeated hour the summer offset applies: 02:30 in Rome is
  // taken at +02:00, which gives 00:30 UTC.
  const FnCase cases[] = {
      {"to_utc", {S("2024-07-01 12:00:00"), S("Europe/Rome")}, DT("2024-07-01T10:00:00+00:00")},
      {"to_utc", {S("2024-01-15 12:00:00.250"), S("Europe/Rome")}, DT("2024-01-15T11:00:00.250+00:00")},
      {"to_utc", {S("2024-07-01T12:00:00+02:00"), S("America/New_York")}, DT("2024-07-01T10:00:00+00:00")},
      {"to_utc", {S("2024-07-01 12:00:00")}, DT("2024-07-01T12:00:00+00:00")},
      {"to_utc", {S("2024-07-01 12:00:00"), Null{}}, DT("2024-07-01T12:00:00+00:00")},
      {"to_utc", {S("2024-07-01"), S(" Europe/Rome ")}, DT("2024-06-30T22:00:00+00:00")},
      {"to_utc", {S("2024-07-01 12:00:00"), S("europe/rome")}, Null{}},
      {"to_utc", {S("2024-07-01 12:00:00"), S("Mars/Base")}, Null{}},
      {"to_utc", {S("2024-07-01 12:00:00"), S("")}, Null{}},
      // Clocks go forward: the skipped hour does not exist.
      {"to_utc", {S("2024-03-31 02:30:00"), S("Europe/Rome")}, Null{}},
      {"to_utc", {S("2024-03-10 02:30:00"), S("America/New_York")}, Null{}},
      // Clocks go back: the earlier of the two instants.
      {"to_utc", {S("2024-10-27 02:30:00"), S("Europe/Rome")}, DT("2024-10-27T00:30:00+00:00")},
      {"to_utc", {S("2024-11-03 01:30:00"), S("America/New_York")}, DT("2024-11-03T05:30:00+00:00")},
      {"to_utc", {S("2024-02-29 00:30:00"), S("Europe/Rome")}, DT("2024-02-28T23:30:00+00:00")},
      {"to_utc", {S("x"), S("UTC")}, Null{}},
      {"to_utc", {I(5)}, Null{}},
  };
  test::run_cases(cases);
}

TEST(TimeZoneFunctions, ToTimezoneWritesTheZoneOffset) {
  // Text without an offset is read as UTC, not as local time in the target zone. The Rome rows one
  // second apart show the jump from 01:59:59 at +01:00 to 03:00:00 at +02:00. In Etc names the
  // sign is reversed, so Etc/GMT+2 is written as -02:00. Unlike to_utc, a missing or null zone
  // gives Null.
  const FnCase cases[] = {
      {"to_timezone", {S("2024-07-01 10:00:00"), S("Europe/Rome")}, DT("2024-07-01T12:00:00+02:00")},
      {"to_timezone", {S("2024-01-01T00:00:00Z"), S("America/New_York")}, DT("2023-12-31T19:00:00-05:00")},
      {"to_timezone", {S("2024-07-01 10:00:00"), S("UTC")}, DT("2024-07-01T10:00:00+00:00")},
      {"to_timezone", {S("2024-07-01 10:00:00"), S("Etc/GMT+2")}, DT("2024-07-01T08:00:00-02:00")},
      {"to_timezone", {S("2024-03-31T00:59:59Z"), S("Europe/Rome")}, DT("2024-03-31T01:59:59+01:00")},
      {"to_timezone", {S("2024-03-31T01:00:00Z"), S("Europe/Rome")}, DT("2024-03-31T03:00:00+02:00")},
      {"to_timezone", {S("2024-02-28T23:30:00.5Z"), S("Europe/Rome")}, DT("2024-02-29T00:30:00.500+01:00")},
      {"to_timezone", {S("2024-07-01 10:00:00")}, Null{}},
      {"to_timezone", {S("2024-07-01 10:00:00"), Null{}}, Null{}},
      {"to_timezone", {S("2024-07-01 10:00:00"), S("Nowhere/City")}, Null{}},
      {"to_timezone", {S("x"), S("UTC")}, Null{}},
  };
  test::run_cases(cases);
}

TEST(TimeZoneFunctions, TextInZoneKeepsWrittenOffset) {
  const Value with_offset = S("2024-06-01T12:00:00+02:00");
  const Value plain = S("2024-06-01 12:00:00");
  const auto a = datetime_from_text_in_zone(&with_offset, find_time_zone("America/New_York"));
  ASSERT_TRUE(a);
  // 7200 seconds is the +02:00 from the text; the New York zone passed in has no effect.
  EXPECT_EQ(a->offset_seconds, 7200);
  // A null zone stands for UTC, so plain text gets offset 0.
  const auto b = datetime_from_text_in_zone(&plain, nullptr);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->offset_seconds, 0);
  const auto c = datetime_from_text_in_zone(&plain, find_time_zone("Europe/Rome"));
  ASSERT_TRUE(c);
  // The same plain text in June gets Rome's summer offset of two hours.
  EXPECT_EQ(c->offset_seconds, 7200);
  // An Int is not read as a date, so the result is empty even without a zone.
  const Value number = I(5);
  EXPECT_FALSE(datetime_from_text_in_zone(&number, nullptr));
}

}  // namespace
}  // namespace kx
