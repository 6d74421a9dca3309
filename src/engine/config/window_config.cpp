/*
 * Reads the list of window functions and supplies the fallback numbers and checks used when they
 * are computed. The optional offset and n stay empty after reading, because the fallback for n
 * depends on the function: window_size and window_session_gap read the same member differently.
 * Reading does not judge fn; check_window_def does.
 */
#include "engine/config/window_config.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<WindowDef>) {
  static constexpr FieldDecl fields[] = {
      required<&WindowDef::fn>("fn"),
      defaulted<&WindowDef::field>("field"),
      required<&WindowDef::output_field>("output_field"),
      defaulted<&WindowDef::offset>("offset"),
      defaulted<&WindowDef::n>("n"),
      defaulted<&WindowDef::expr>("expr"),
      defaulted<&WindowDef::null_default>("null_default"),
  };
  static constexpr RecordDecl decl{"WindowDef", fields};
  return decl;
}

const RecordDecl& json_record(Tag<WindowConfig>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&WindowConfig::windows>("windows"),
  };
  static constexpr RecordDecl decl{"WindowConfig", fields};
  return decl;
}

std::expected<WindowDef, std::string> read_window_def(Json value) { return read_json_value<WindowDef>(value); }
std::expected<WindowConfig, std::string> read_window_config(Json value) {
  return read_json_value<WindowConfig>(value);
}

namespace {

// Names must match exactly, lower case included. A function missing from this list is refused by
// check_window_def.
constexpr std::string_view kFunctions[] = {
    "lag",          "lead",          "rank",         "dense_rank",      "percent_rank",
    "cume_dist",    "row_number",    "ntile",        "topn_flag",       "nth_value",
    "delta",        "cumsum",        "cumprod",      "cumcount",        "first_value",
    "last_value",   "interpolate",   "change_detect", "ratio_to_report", "moving_avg",
    "moving_sum",   "moving_min",    "moving_max",   "moving_stddev",   "sessionize",
    "streak"};

}  // namespace

// Only an absent offset becomes 1; a given zero or negative number is returned as it is.
std::int64_t window_offset(const WindowDef& def) { return def.offset.value_or(1); }

std::int64_t window_size(const WindowDef& def) {
  // The fallback is applied before the lower bound: absent gives 3, 2 stays 2, and 1, 0 or -5 give
  // 1.
  std::int64_t n = def.n.value_or(3);
  return n < 2 ? 1 : n;
}

// There is no lower bound here, unlike window_size: a given 0 stays 0.
std::int64_t window_session_gap(const WindowDef& def) { return def.n.value_or(1800); }

bool is_window_function(const std::string& fn) {
  return std::ranges::find(kFunctions, fn) != std::end(kFunctions);
}

std::expected<void, std::string> check_window_def(const WindowDef& def) {
  if (!is_window_function(def.fn)) {
    return std::unexpected(fmt::format("window: unknown function '{}'", def.fn));
  }
  // The name is already known to be valid, so this adds the one requirement tied to a particular
  // function.
  if (def.fn == "streak" && !def.expr) {
    return std::unexpected(
        std::string("window: the streak function requires a condition (field 'Streak condition')"));
  }
  return {};
}

}  // namespace kx
