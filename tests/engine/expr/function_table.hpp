// Table-driven checks of built-in functions called through call_builtin.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/functions.hpp"
#include "engine/values/value.hpp"
#include "engine/values/value_text.hpp"

namespace kx::test {

// The text is turned into a std::string explicitly, so that a character pointer does not depend on
// how Value would convert it.
inline Value S(const char* s) { return std::string(s); }
inline Value I(std::int64_t i) { return i; }
inline Value D(const char* s) { return Date{s}; }
inline Value DT(const char* s) { return DateTime{s}; }
inline Value J(const char* s) { return Json::parse(s); }

// One row of a test table. An empty argument list is allowed and tests the call without arguments.
struct FnCase {
  const char* name;
  std::vector<Value> args;
  Value want;
};

// Same kind and same written form (Json compared as JSON text).
inline void expect_same_value(const Value& got, const Value& want) {
  ASSERT_EQ(value_kind(got), value_kind(want)) << "got " << value_to_text(got);
  if (const auto* j = std::get_if<Json>(&want)) {
    // std::get is sure to find Json here, because a different kind has already left the function
    // at the check above.
    EXPECT_EQ(std::get<Json>(got).dump(), j->dump());
    return;
  }
  EXPECT_EQ(value_to_text(got), value_to_text(want));
}

inline Value call(std::string_view name, std::vector<Value> args) { return call_builtin(name, args); }

inline void run_cases(std::span<const FnCase> cases) {
  for (const auto& c : cases) {
    // The trace joins name and arguments, such as "year | 2024", so a failure names its row.
    std::string trace = c.name;
    for (const auto& a : c.args) trace += " | " + value_to_text(a);
    SCOPED_TRACE(trace);
    // A failed assertion ends only the check for this row, so the rows after it still run.
    expect_same_value(call(c.name, c.args), c.want);
  }
}

}  // namespace kx::test
