// Tests of TLS clients on the path a user's program takes: trust from the system's store. A
// test that starts with KX_UNDER_SYSTEM_TRUST(trusted) runs again in two child processes, each
// in a private mount namespace where /etc/ssl/certs is a copy of the system's folder with one
// more CA in its bundle and among its hashed names (nothing outside the namespace changes):
// once the CA of the test servers (`trusted` true: the clients must connect) and once another
// CA (`trusted` false: they must refuse). Mounting needs root: run by another user, the
// children are root in a user namespace of their own. A child that cannot be started so fails
// the test loudly, and so does one that ran no test. The servers' variables must be
// checked before the macro, so that a missing server skips or fails in the parent.
#pragma once

#include <optional>

#include <gtest/gtest.h>

namespace kx::test {

// Inside a child: whether its store holds the servers' CA. Outside: none.
std::optional<bool> system_trust_child();

// Runs the current test in the two children; their failures become this test's.
void run_under_system_trust();

}  // namespace kx::test

#define KX_UNDER_SYSTEM_TRUST(trusted)                                             \
  const std::optional<bool> trusted##_in_child = ::kx::test::system_trust_child(); \
  if (!trusted##_in_child) {                                                       \
    ::kx::test::run_under_system_trust();                                          \
    return;                                                                        \
  }                                                                                \
  const bool trusted = *trusted##_in_child
