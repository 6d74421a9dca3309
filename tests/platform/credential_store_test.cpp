/*
 * Exercises the credential stores through their set, get and delete calls, whose results hold
 * either a value or an error text. The in-memory store is checked for replacement, separation by
 * service and injected failures; the system store is pointed at a session bus that does not exist
 * and must report errors.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kx {
namespace credential_store_test {

TEST(MemoryCredentialStore, SetGetReplaceDelete) {
    MemoryCredentialStore store;
    ASSERT_TRUE(store.set_password("kestrel", "DB", "one"));
    ASSERT_TRUE(store.set_password("kestrel", "DB", "two"));
    ASSERT_TRUE(store.set_password("other", "DB", "three"));
    EXPECT_EQ(store.get_password("kestrel", "DB").value(), "two");
    // Names are case-sensitive, and a missing entry is a successful lookup holding nullopt.
    // Deleting a missing entry, in contrast, is an error.
    EXPECT_EQ(store.get_password("kestrel", "db").value(), std::nullopt);
    ASSERT_TRUE(store.delete_password("kestrel", "DB"));
    EXPECT_EQ(store.get_password("kestrel", "DB").value(), std::nullopt);
    EXPECT_EQ(store.get_password("other", "DB").value(), "three");
    auto again = store.delete_password("kestrel", "DB");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No matching credential found");
}

TEST(MemoryCredentialStore, InjectedFailureIsReportedByEveryCall) {
    MemoryCredentialStore store;
    store.fail_with("bus gone");
    EXPECT_EQ(store.set_password("kestrel", "A", "x").error(), "bus gone");
    EXPECT_EQ(store.get_password("kestrel", "A").error(), "bus gone");
    EXPECT_EQ(store.delete_password("kestrel", "A").error(), "bus gone");
    // Passing nullopt clears the injected failure, so later calls work again.
    store.fail_with(std::nullopt);
    EXPECT_TRUE(store.set_password("kestrel", "A", "x"));
}

// Without a reachable session bus every call fails at once with the library's text.
TEST(SystemCredentialStore, UnreachableBusFailsWithoutHanging) {
    std::optional<std::string> previous;
    // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-test-bus", 1);
    auto store = system_credential_store();
    auto got = store->get_password("kestrel", "KX_UNREACHABLE");
    auto set = store->set_password("kestrel", "KX_UNREACHABLE", "value");
    auto removed = store->delete_password("kestrel", "KX_UNREACHABLE");
    // The variable is restored before the assertions, since a failing ASSERT leaves the test at
    // once and later tests would inherit the false address.
    if (previous)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().empty());
    ASSERT_FALSE(set);
    EXPECT_FALSE(set.error().empty());
    ASSERT_FALSE(removed);
    // An unreachable bus must not look like a credential that is merely absent.
    EXPECT_NE(removed.error(), "No matching credential found");
}

}  // namespace
}  // namespace kx
