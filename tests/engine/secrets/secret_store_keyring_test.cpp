// Integration with the real Secret Service: the test re-runs its own binary inside a
// private D-Bus session with a throw-away, unlocked gnome-keyring and a temporary
// HOME, so a developer's own keyring is never touched.
#include <gtest/gtest.h>

#include <string>

#include "engine/secrets/secret_store.hpp"
#include "support/keyring_session.hpp"

namespace kx {
namespace secret_store_keyring_test {

// What runs inside the private session.
void check_real_store() {
    const std::string name = "KX_IT_DB_PASS";
    const std::string value = "real-store-secret";
    auto no_env = [](const std::string&) { return std::optional<std::string>{}; };
    SecretStore designer{system_credential_store(), no_env};
    auto stored = designer.store_secret(name, value);
    ASSERT_TRUE(stored) << stored.error();

    // A fresh process state: nothing known yet, the value comes from the keyring.
    SecretStore runner{system_credential_store(), no_env};
    EXPECT_EQ(runner.mask_secret_values(value), value);
    EXPECT_EQ(runner.resolve_secret(name), value);
    EXPECT_EQ(runner.expand_secret_refs("password=${ KX_IT_DB_PASS }"), "password=" + value);
    EXPECT_EQ(runner.mask_secret_values("login failed for " + value), "login failed for ***");

    ASSERT_TRUE(runner.store_secret(name, "replaced-secret"));
    EXPECT_EQ(runner.resolve_secret(name), "replaced-secret");

    ASSERT_TRUE(runner.delete_secret(name));
    EXPECT_EQ(runner.resolve_secret(name), std::nullopt);
    auto again = runner.delete_secret(name);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No matching credential found");
    EXPECT_EQ(runner.mask_secret_values(value + " replaced-secret"), "*** ***");
}

TEST(KeyringIntegration, SecretSetInTheRealStoreResolvesAndIsMasked) {
    if (test::in_keyring_child()) {
        check_real_store();
        return;
    }
    KX_RUN_IN_PRIVATE_KEYRING("KeyringIntegration.SecretSetInTheRealStoreResolvesAndIsMasked");
}

}  // namespace
}  // namespace kx
