// Helpers of the configuration record tests: JSON fixtures written inline and a
// table runner for reading failures.
#pragma once

#include <span>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/json/json.hpp"

namespace kx::testing {

inline Json J(std::string_view text) { return Json::parse(text); }

struct ErrorCase {
  const char* input;  // JSON text
  const char* error;  // the reader's exact error text
};

// Reads every case with `reader` and checks that it fails with exactly that text.
template <class Reader>
void expect_read_errors(Reader reader, std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = reader(J(c.input));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace kx::testing
