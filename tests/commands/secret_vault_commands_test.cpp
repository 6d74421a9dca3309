// The synchronous commands over the secret store, the vault, the seal and the
// studio identity, with HOME in a temporary folder. The secret commands run
// against the real Secret Service in a private session.
#include <gtest/gtest.h>

#include <string>

#include "commands/secret_commands.hpp"
#include "commands/studio_identity_commands.hpp"
#include "commands/vault_commands.hpp"
#include "engine/secrets/secret_store.hpp"
#include "signing/signing_test_util.hpp"
#include "support/keyring_session.hpp"

namespace kx {
namespace secret_vault_commands_test {

using testing_util::ScopedEnv;
using testing_util::TempFolder;

void check_secret_commands() {
  ScopedEnv from_env("KX_CMD_ENV_ONLY", "value-from-env");
  EXPECT_EQ(*cmd::secret_has("KX_CMD_ENV_ONLY"), Json(true));
  EXPECT_EQ(*cmd::secret_has("KX_CMD_TOKEN"), Json(false));

  auto stored = cmd::secret_set("KX_CMD_TOKEN", "cmd-secret-value");
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, Json(nullptr));
  EXPECT_EQ(*cmd::secret_has("KX_CMD_TOKEN"), Json(true));
  EXPECT_EQ(resolve_secret("KX_CMD_TOKEN"), "cmd-secret-value");
  EXPECT_EQ(mask_secret_values("login cmd-secret-value"), "login ***");

  EXPECT_EQ(*cmd::secret_delete("KX_CMD_TOKEN"), Json(nullptr));
  EXPECT_EQ(*cmd::secret_has("KX_CMD_TOKEN"), Json(false));
  auto again = cmd::secret_delete("KX_CMD_TOKEN");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No matching credential found");
}

TEST(SecretCommands, SetHasDeleteInTheRealStore) {
  if (test::in_keyring_child()) {
    check_secret_commands();
    return;
  }
  KX_RUN_IN_PRIVATE_KEYRING("SecretCommands.SetHasDeleteInTheRealStore");
}

TEST(VaultCommands, GenerateLockUnlockSealAndReplace) {
  TempFolder home;
  ScopedEnv home_env("HOME", home.path.string());
  cmd::vault_lock();
  EXPECT_EQ(*cmd::vault_status(),
            Json::parse(R"({"exists": false, "unlocked": false, "keyId": null, "publicKey": null})"));
  EXPECT_EQ(*cmd::artifact_signing_identity(), Json::parse(R"({"keyId": null, "publicKey": null})"));
  EXPECT_EQ(cmd::vault_generate("").error(), "the passphrase cannot be empty");

  auto first = cmd::vault_generate("pass-one");
  ASSERT_TRUE(first.has_value()) << first.error();
  const Json first_id = first->at("keyId");
  EXPECT_TRUE(first_id.get<std::string>().starts_with("ed25519:"));
  EXPECT_EQ(*cmd::artifact_signing_identity(), *first);

  const Json plan = Json::parse(R"({"run_id": "r", "lanes": [], "bridges": []})");
  const Json bad_meta = Json::parse(R"({"variables": {"region": 5}})");
  EXPECT_EQ(cmd::artifact_seal(plan, bad_meta).error(),
            "configurable variables: variable region: invalid declaration");

  EXPECT_EQ(*cmd::vault_lock(), Json(nullptr));
  EXPECT_EQ(cmd::artifact_seal(plan, Json::object()).error(), "signing key locked: enter the passphrase");
  EXPECT_EQ(cmd::vault_unlock("wrong").error(), "wrong passphrase or damaged file");
  EXPECT_EQ(*cmd::vault_unlock("pass-one"), *first);
  auto sealed = cmd::artifact_seal(plan, Json::object());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->at("manifest").at("keyId"), first_id);
  EXPECT_EQ(sealed->at("publicKey"), first->at("publicKey"));

  auto second = cmd::vault_generate("pass-two");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(second->at("keyId"), first_id);
  const Json status = *cmd::vault_status();
  EXPECT_EQ(status.at("unlocked"), true);
  EXPECT_EQ(status.at("keyId"), second->at("keyId"));

  EXPECT_EQ(cmd::vault_import("not base64!", "pass").error(), "the seed is not valid base64");
  cmd::vault_lock();
}

TEST(StudioIdentityCommands, IdentityKeepsItsIdAndTakesANewLabel) {
  TempFolder home;
  ScopedEnv home_env("HOME", home.path.string());
  auto first = cmd::studio_identity();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->at("id").get<std::string>().size(), 36u);
  auto labelled = cmd::studio_identity_set_label("Desk \"7\"");
  ASSERT_TRUE(labelled.has_value()) << labelled.error();
  EXPECT_EQ(*labelled, (Json{{"id", first->at("id")}, {"label", "Desk \"7\""}}));
  EXPECT_EQ(*cmd::studio_identity(), *labelled);
}

TEST(ArtifactVariablesCheck, ValuesInForceAreCheckedAsSealingChecksThem) {
  struct Case {
    const char* meta;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"variables": {"THRESHOLD": {"type": "number", "default": "5000", "min": 0, "max": 1000}}})",
       "configurable variables: variable THRESHOLD: 5000 outside the allowed range [0, 1000] (default value)"},
      {R"({"variables": {"THRESHOLD": {"type": "number", "default": "800", "min": 0, "max": 1000}}})", ""},
      {R"({"variables": {"MODE": {"type": "string", "default": "slow", "allowed": ["fast"]}}})",
       "configurable variables: variable MODE: \"slow\" is not among the allowed values (fast) (default value)"},
      {R"({"variables": {"region": 5}})", "configurable variables: variable region: invalid declaration"},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    auto checked = cmd::artifact_variables_check(Json::parse(c.meta));
    if (*c.error == '\0') {
      ASSERT_TRUE(checked.has_value()) << c.meta << ": " << checked.error();
      EXPECT_EQ(*checked, Json(nullptr));
    } else {
      ASSERT_FALSE(checked.has_value()) << c.meta;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace kx
