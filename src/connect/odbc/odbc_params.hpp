// The ODBC input parameters the system binds, one per "?": the form of an engine value,
// the form of a JSON value from a writer's row (with the "$kx_decimal" and "$kx_json"
// markers, and date and date-time texts bound as such), and the JSON value of a key
// text read back. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connect/sql/sql_datetime_text.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

enum class OdbcParamForm : std::uint8_t { null, bit, int64, float64, timestamp, date, wide_text, decimal_text };

struct OdbcParam {
  OdbcParamForm form = OdbcParamForm::null;
  bool bit = false;
  std::int64_t i = 0;
  double f = 0;
  SqlDateTimeParts when;  // timestamp, date
  std::u16string text;    // wide text, decimal text
  std::uint32_t precision = 0;
  std::int16_t scale = 0;
};

std::vector<OdbcParam> values_to_odbc_params(const std::vector<Value>& values);
OdbcParam json_to_odbc_param(const Json& value);
// A whole number text that fits 64 bits (sign and leading zeros allowed) as a JSON
// number; any other text as a JSON string.
Json text_to_json_scalar(std::string_view text);

}  // namespace kx
