/*
 * Checks how a plan and its meta object become a signed manifest, and what that signature covers.
 * One encrypted key file is made for the whole suite, and its seed sits unlocked in process-wide
 * vault state that the sealing calls read without being handed a key. Tests that lock the vault
 * rely on SetUp to unlock it for the next one. Results are judged by member order, by the stored
 * plan hash and by verifying the signature over canonical JSON.
 */
#include "signing/seal.hpp"

#include <gtest/gtest.h>

#include "engine/text/base64.hpp"
#include "signing/canonical.hpp"
#include "signing_test_util.hpp"

namespace kx {
namespace seal_test {

// These three constants belong together: the tests import the seed and expect the other two, so
// they can only be changed as a set.
constexpr const char* kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr const char* kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr const char* kKeyId = "ed25519:21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";

// Returns the keys in iteration order. The lists expected below are not alphabetical, so the
// checks depend on Json keeping insertion order.
std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

struct Seal : ::testing::Test {
    static inline testing_util::TempFolder* temp = nullptr;
    static void SetUpTestSuite() {
        temp = new testing_util::TempFolder;
        // Importing also leaves the vault unlocked, so SetUp normally finds nothing to do.
        ASSERT_TRUE(import_signing_key(kSeed, "pw", temp->path / "signing-key.json"));
    }
    static void TearDownTestSuite() {
        lock_vault();
        delete temp;
    }
    void SetUp() override {
        // Unlocking derives the key from the passphrase again, so it is done only after a test
        // that left the vault locked.
        if (!is_vault_unlocked()) {
            ASSERT_TRUE(unlock_signing_key("pw", temp->path / "signing-key.json"));
        }
    }

    Json plan = Json::parse(R"({"run_id":"r-1","lanes":[{"id":"main","nodes":[]}]})");
    Json meta = Json::parse(R"({"planName":"orders","createdAt":"2026-12-17T09:00:00.000Z","requiredSecrets":["DB"]})");

    static std::array<std::uint8_t, 32> public_key() {
        // The constant must decode to at most 32 bytes, because std::copy does not check the size
        // of the array it fills.
        auto bytes = *base64_decode(kPublic);
        std::array<std::uint8_t, 32> key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        return key;
    }
};

TEST_F(Seal, CompletesTheManifestAfterTheMetaMembers) {
    auto sealed = seal_artifact(plan, meta);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(member_names(sealed->manifest),
              (std::vector<std::string>{"planName", "createdAt", "requiredSecrets", "planHash", "hashAlg", "sigAlg",
                                        "keyId", "engineVersionRange"}));
    EXPECT_EQ(sealed->manifest["planHash"], compute_plan_hash(plan));
    EXPECT_EQ(sealed->manifest["hashAlg"], "sha256");
    EXPECT_EQ(sealed->manifest["sigAlg"], "ed25519");
    EXPECT_EQ(sealed->manifest["keyId"], kKeyId);
    EXPECT_EQ(sealed->manifest["engineVersionRange"], "*");
    EXPECT_EQ(sealed->public_key, kPublic);
    // An Ed25519 signature has 64 bytes, and base64 turns them into 4 * ceil(64 / 3) = 4 * 22 = 88
    // characters.
    EXPECT_EQ(sealed->sig.size(), 88u);
    EXPECT_EQ(member_names(seal_result_json(*sealed)), (std::vector<std::string>{"manifest", "sig", "publicKey"}));
    EXPECT_TRUE(verify_canonical_json(sealed->manifest, sealed->sig, public_key()));
}

// Seal values overwrite what meta brought, but each key stays where meta put it, so keyId remains
// first here. The version range is the exception: the value from meta wins.
TEST_F(Seal, MetaValuesOfSealMembersAreReplacedInPlace) {
    Json own = Json::parse(
        R"({"keyId":"mine","engineVersionRange":">=0.9.0","planHash":"x","createdAt":"t","hashAlg":"md5","sigAlg":"rsa"})");
    auto sealed = seal_artifact(plan, own);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(member_names(sealed->manifest),
              (std::vector<std::string>{"keyId", "engineVersionRange", "planHash", "createdAt", "hashAlg", "sigAlg"}));
    EXPECT_EQ(sealed->manifest["keyId"], kKeyId);
    EXPECT_EQ(sealed->manifest["engineVersionRange"], ">=0.9.0");
    EXPECT_EQ(sealed->manifest["hashAlg"], "sha256");
    EXPECT_EQ(sealed->manifest["planHash"], compute_plan_hash(plan));

    // Presence decides, not content: a null range is kept and does not turn into "*".
    Json odd_range = Json::parse(R"({"engineVersionRange":null})");
    EXPECT_TRUE(seal_artifact(plan, odd_range)->manifest["engineVersionRange"].is_null());
}

TEST_F(Seal, MetaThatIsNotAnObjectGivesOnlyTheSealMembers) {
    for (const Json& odd : {Json(nullptr), Json("text"), Json::array({1})}) {
        auto sealed = seal_artifact(plan, odd);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(member_names(sealed->manifest),
                  (std::vector<std::string>{"planHash", "hashAlg", "sigAlg", "keyId", "engineVersionRange"}));
    }
}

// Ed25519 signing is deterministic, so equal signatures also show that sealing adds no time or
// random value to the manifest.
TEST_F(Seal, SealingTwiceGivesTheSameSignature) {
    auto one = seal_artifact(plan, meta);
    auto two = seal_artifact(plan, meta);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->sig, two->sig);
}

TEST_F(Seal, SignatureSurvivesReindentAndReorderButNotChanges) {
    auto sealed = seal_artifact(plan, meta);
    ASSERT_TRUE(sealed);
    ArtifactFile artifact = make_artifact_file(*sealed, plan);
    Json file = Json::parse(artifact_file_json(artifact).dump(4));
    EXPECT_EQ(member_names(file),
              (std::vector<std::string>{"formatVersion", "kind", "manifest", "sig", "publicKey", "plan"}));
    EXPECT_EQ(file["formatVersion"], 2);
    EXPECT_EQ(file["kind"], "harrier-artifact");

    Json reordered = Json::object();
    auto names = member_names(file["manifest"]);
    // Inserting the keys from last to first gives equal content in reverse order, a difference
    // that the canonical form has to remove.
    for (auto it = names.rbegin(); it != names.rend(); ++it) reordered[*it] = file["manifest"][*it];
    EXPECT_TRUE(verify_canonical_json(reordered, file["sig"].get<std::string>(), public_key()));

    Json tampered = file["manifest"];
    tampered["createdAt"] = "2026-12-18T09:00:00.000Z";
    EXPECT_FALSE(verify_canonical_json(tampered, file["sig"].get<std::string>(), public_key()));
    Json extra = file["manifest"];
    // This change sits inside a nested array, so it shows that the signature reaches below the
    // top-level members.
    extra["requiredSecrets"].push_back("MORE");
    EXPECT_FALSE(verify_canonical_json(extra, file["sig"].get<std::string>(), public_key()));
    EXPECT_FALSE(verify_canonical_json(file["manifest"], "not a signature", public_key()));
}

TEST_F(Seal, TopLevelRunIdIsNotSigned) {
    auto sealed = seal_artifact(plan, meta);
    Json other_run = plan;
    // Only the top-level run_id differs, so the plan hash, the manifest and therefore the
    // signature stay equal. The lane id changed further down does alter the hash.
    other_run["run_id"] = "r-2";
    auto again = seal_artifact(other_run, meta);
    ASSERT_TRUE(sealed && again);
    EXPECT_EQ(sealed->manifest["planHash"], again->manifest["planHash"]);
    EXPECT_EQ(sealed->sig, again->sig);
    Json changed = plan;
    changed["lanes"][0]["id"] = "other";
    EXPECT_NE(compute_plan_hash(changed), sealed->manifest["planHash"]);
}

TEST_F(Seal, LockedVaultRefusesToSeal) {
    lock_vault();
    auto sealed = seal_artifact(plan, meta);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "signing key locked: enter the passphrase");
}

// Both refusal reasons hold at once here, so the error text reveals which check ran first. The
// signature comparison at the end shows that an accepting check leaves the signed content alone.
TEST_F(Seal, VariablesAreCheckedBeforeTheVaultState) {
    lock_vault();
    ManifestVariablesCheck refuse = [](const Json&) -> std::expected<void, std::string> {
        return std::unexpected("manifest.variables must be an object");
    };
    auto sealed = check_variables_and_seal(plan, meta, refuse);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "configurable variables: manifest.variables must be an object");

    ASSERT_TRUE(unlock_signing_key("pw", temp->path / "signing-key.json"));
    ManifestVariablesCheck accept = [](const Json&) -> std::expected<void, std::string> { return {}; };
    auto accepted = check_variables_and_seal(plan, meta, accept);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->sig, seal_artifact(plan, meta)->sig);
}

}  // namespace
}  // namespace kx
