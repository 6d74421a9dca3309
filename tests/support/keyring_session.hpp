// Runs a test against the real Secret Service without touching the developer's
// own keyring: the test binary runs itself again, filtered to one test, inside a
// private D-Bus session with a throw-away, unlocked gnome-keyring and a temporary
// HOME (and XDG folders). The child sees `in_keyring_child()` true and does the
// real work; the parent only starts it and checks its exit status.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kx::test {

// True inside the private session started by `run_in_private_keyring`.
bool in_keyring_child();
// The first tool the private session needs that is not on PATH.
std::optional<std::string> missing_keyring_tool();
// True when the CI variable says so: there a missing tool fails instead of skipping.
bool in_ci();
// Runs this binary with --gtest_filter=`test_filter` in the private session
// (2 minutes at most); success when the child exits with status 0.
::testing::AssertionResult run_in_private_keyring(const std::string& test_filter);

}  // namespace kx::test

// The parent's side of a keyring test: skip (fail under CI) without the tools,
// otherwise run the named test in the private session.
#define KX_RUN_IN_PRIVATE_KEYRING(filter)                                        \
  do {                                                                           \
    if (auto missing_tool = ::kx::test::missing_keyring_tool()) {                \
      if (::kx::test::in_ci()) FAIL() << *missing_tool << " is not installed";   \
      GTEST_SKIP() << *missing_tool << " is not installed";                      \
    }                                                                            \
    EXPECT_TRUE(::kx::test::run_in_private_keyring(filter));                     \
  } while (false)
