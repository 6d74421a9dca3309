// The test servers that scripts/services/<group> start (db, net, brokers, mail), found through the
// environment variables each script's header names. Without them (a test run by hand) a server
// test is skipped with a message; under CI=true it fails, so a missing server never passes.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kx::test_services {

// True under CI (CI=true).
bool in_ci();

// The variable's value; none when unset or empty.
std::optional<std::string> env(const char* name);

}  // namespace kx::test_services

// Declares `const std::string out` holding the variable `name`, or skips (fails under CI) the
// test naming the group of servers that sets it.
#define KX_SERVICE_ENV(out, name, group)                                                            \
  const auto out##_found = ::kx::test_services::env(name);                                          \
  if (!out##_found) {                                                                               \
    if (::kx::test_services::in_ci()) FAIL() << name " is not set: scripts/test starts " group;     \
    GTEST_SKIP() << name " not set: start the servers with scripts/services/" group " start";      \
  }                                                                                                 \
  const std::string out = *out##_found
