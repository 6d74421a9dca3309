/*
 * Follows a signing seed through its life: imported or generated, encrypted under a passphrase
 * into a JSON key file, held unlocked in process memory, and dropped by locking. Unlocking derives
 * a key from passphrase and salt, decrypts the seed and then holds it. The file and the held seed
 * are separate states, and several tests change one without the other. Because the held seed is
 * process-wide, the fixture locks the vault before and after each test. Exact error texts also pin
 * the order in which the checks run.
 */
#include "signing/vault.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "engine/text/base64.hpp"

#include "signing/random_source.hpp"
#include "signing_test_util.hpp"

namespace kx {
namespace vault_test {

using testing_util::ScopedEnv;
using testing_util::TempFolder;

// RFC 8032 test 1.
constexpr const char* kSeed = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr const char* kPublic = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr const char* kKeyId = "ed25519:21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9";
// A wrong passphrase and altered data share one text, because authenticated decryption fails the
// same way for both.
constexpr const char* kWrong = "wrong passphrase or damaged file";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Does not create the parent folder, and a failed open goes unreported, so tests that have not
// imported a key create the folder first.
void spit(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct Vault : ::testing::Test {
    TempFolder temp;
    // The .kestrel folder does not exist when a test starts; the import has to create it.
    std::filesystem::path key_path = temp.path / ".kestrel" / "signing-key.json";
    void SetUp() override { lock_vault(); }
    void TearDown() override { lock_vault(); }

    Json key_file() { return Json::parse(slurp(key_path)); }
    // Needs an existing key file. It writes the changed object back with the two-space indent that
    // the import uses.
    void rewrite(const std::function<void(Json&)>& change) {
        Json file = key_file();
        change(file);
        spit(key_path, file.dump(2));
    }
    // Success yields the word "unlocked", so an unlock that should have failed shows up as a plain
    // text mismatch.
    std::string unlock_error(std::string_view passphrase = "pass phrase") {
        auto result = unlock_signing_key(passphrase, key_path);
        return result ? std::string("unlocked") : result.error();
    }
};

TEST_F(Vault, ImportWritesTheKeyFileAndUnlocks) {
    auto info = import_signing_key(kSeed, "pass phrase", key_path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->public_key, kPublic);
    EXPECT_EQ(info->key_id, kKeyId);
    EXPECT_TRUE(is_vault_unlocked());

    std::string text = slurp(key_path);
    EXPECT_NE(text.back(), '\n');
    Json file = Json::parse(text);
    // Parsing and dumping again must give the same text, which fixes the indent and member order
    // without spelling out the random fields.
    EXPECT_EQ(file.dump(2), text);
    std::vector<std::string> names;
    for (auto it = file.begin(); it != file.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"alg", "keyId", "public", "enc"}));
    EXPECT_EQ(file["alg"], "ed25519");
    EXPECT_EQ(file["keyId"], kKeyId);
    EXPECT_EQ(file["public"], kPublic);
    names.clear();
    for (auto it = file["enc"].begin(); it != file["enc"].end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"kdf", "salt", "nonce", "ciphertext"}));
    EXPECT_EQ(file["enc"]["kdf"], "argon2id");
    // Base64 lengths follow from the byte counts: a 16-byte salt gives 24 characters and a 24-byte
    // nonce gives 32. The ciphertext is the 32-byte seed plus a 16-byte tag, 48 bytes, which gives
    // 64.
    EXPECT_EQ(file["enc"]["salt"].get<std::string>().size(), 24u);
    EXPECT_EQ(file["enc"]["nonce"].get<std::string>().size(), 32u);
    EXPECT_EQ(file["enc"]["ciphertext"].get<std::string>().size(), 64u);

    struct stat st {};
    ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
    // The mask keeps only the permission bits; the file must be readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Vault, UnlockAfterLockGivesTheSeedsIdentity) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    lock_vault();
    EXPECT_FALSE(is_vault_unlocked());
    EXPECT_FALSE(unlocked_signing_key());
    auto info = unlock_signing_key("pass phrase", key_path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->key_id, kKeyId);
    auto key = unlocked_signing_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(base64_encode(key->public_key), kPublic);
}

TEST_F(Vault, WrongOrEmptyPassphraseIsRefused) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    lock_vault();
    EXPECT_EQ(unlock_error("pass phrasE"), kWrong);
    // On unlock an empty passphrase is treated like any wrong one, while an import refuses it with
    // a text of its own.
    EXPECT_EQ(unlock_error(""), kWrong);
    EXPECT_EQ(unlock_error("pass phrase "), kWrong);  // used exactly as typed
    EXPECT_FALSE(is_vault_unlocked());
}

// The held seed is replaced only by a successful unlock, so a mistyped passphrase does not lock a
// vault that was open.
TEST_F(Vault, FailedUnlockKeepsTheHeldSeed) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    EXPECT_EQ(unlock_error("nope"), kWrong);
    EXPECT_TRUE(is_vault_unlocked());
}

TEST_F(Vault, AlteredEncryptedFieldsAreRefused) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    std::string original = slurp(key_path);
    for (const char* field : {"salt", "nonce", "ciphertext"}) {
        spit(key_path, original);
        rewrite([&](Json& file) {
            auto bytes = *base64_decode(file["enc"][field].get<std::string>());
            // Flipping one bit keeps the length and the base64 form valid, so the form checks pass
            // and only decryption can notice. A changed salt leads to a different key; a changed
            // nonce or ciphertext no longer fits the tag.
            bytes[0] ^= 0x01;
            file["enc"][field] = base64_encode(bytes);
        });
        EXPECT_EQ(unlock_error(), kWrong) << field;
    }
}

TEST_F(Vault, KeyFileFormErrors) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    std::string original = slurp(key_path);
    struct Case {
        const char* pointer;
        Json value;
        std::string error;
    };
    // A field of the wrong type counts as missing, as the number 24 shows. "AAAA" decodes to 3
    // bytes, not 16. A ciphertext of 15 bytes is shorter than its 16-byte tag and gets the general
    // text. With "enc" as a plain string, the salt is the first field found missing.
    std::vector<Case> cases = {
        {"/enc/salt", nullptr, "field 'salt' missing"},
        {"/enc/nonce", 24, "field 'nonce' missing"},
        {"/enc/ciphertext", "not base64!", "field 'ciphertext' is not base64"},
        {"/enc/salt", "AAAA", "key derivation (argon2): salt must be 16 bytes"},
        {"/enc/nonce", base64_encode(std::vector<std::uint8_t>(12, 1)), "nonce of wrong length"},
        {"/enc/ciphertext", base64_encode(std::vector<std::uint8_t>(15, 1)), kWrong},
        {"/enc", "x", "field 'salt' missing"},
    };
    for (const Case& c : cases) {
        // Each case starts from the intact file, so the changes do not add up.
        spit(key_path, original);
        rewrite([&](Json& file) {
            // A null value marks the case that removes the salt; the others assign their value at
            // the pointer.
            if (c.value.is_null())
                file["enc"].erase("salt");
            else
                file[Json::json_pointer(c.pointer)] = c.value;
        });
        EXPECT_EQ(unlock_error(), c.error) << c.pointer;
    }
    spit(key_path, original);
    rewrite([](Json& file) { file.erase("enc"); });
    EXPECT_EQ(unlock_error(), "key file without an 'enc' block");
}

// Salt and nonce both have a wrong length here, so the reported error shows which is looked at
// first.
TEST_F(Vault, KeyDerivationRunsBeforeTheNonceCheck) {
    ASSERT_TRUE(import_signing_key(kSeed, "pass phrase", key_path));
    rewrite([](Json& file) {
        file["enc"]["salt"] = base64_encode(std::vector<std::uint8_t>(8, 1));
        file["enc"]["nonce"] = base64_encode(std::vector<std::uint8_t>(12, 1));
    });
    EXPECT_EQ(unlock_error(), "key derivation (argon2): salt must be 16 bytes");
}

TEST_F(Vault, SeedOfWrongLengthInsideAValidCiphertext) {
    // Salt and nonce have valid lengths and only the seed is one byte short, so unlocking gets
    // through decryption before it fails.
    std::vector<std::uint8_t> salt(16, 7), nonce(24, 9), plain(31, 5);
    auto key = derive_vault_key("pass phrase", salt);
    ASSERT_TRUE(key);
    // The encrypted text is as long as the input plus a 16-byte tag: 31 + 16 = 47 bytes.
    std::vector<std::uint8_t> ct(plain.size() + 16);
    unsigned long long ct_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &ct_len, plain.data(), plain.size(), nullptr, 0, nullptr,
                                               nonce.data(), key->bytes.data());
    // The "enc" block alone is enough to reach decryption; the other members of a key file are not
    // needed for that.
    Json file = {{"enc", {{"salt", base64_encode(salt)}, {"nonce", base64_encode(nonce)}, {"ciphertext", base64_encode(ct)}}}};
    std::filesystem::create_directories(key_path.parent_path());
    spit(key_path, file.dump());
    EXPECT_EQ(unlock_error(), "decrypted seed of wrong length");
}

TEST_F(Vault, UnreadableOrInvalidKeyFile) {
    auto missing = unlock_signing_key("x", key_path);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    std::filesystem::create_directories(key_path.parent_path());
    spit(key_path, "{not json");
    auto broken = unlock_signing_key("x", key_path);
    ASSERT_FALSE(broken);
    // Column 2 is the character after the brace, where a quoted key should begin.
    EXPECT_EQ(broken.error(), "key must be a string at line 1 column 2");
}

// The refusal comes before anything is written, so no file appears. Blanks count as a passphrase
// because passphrases are not trimmed.
TEST_F(Vault, EmptyPassphraseCannotBeWrittenButBlanksCan) {
    auto empty = import_signing_key(kSeed, "", key_path);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "the passphrase cannot be empty");
    EXPECT_FALSE(std::filesystem::exists(key_path));
    auto blanks = import_signing_key(kSeed, "   ", key_path);
    ASSERT_TRUE(blanks) << blanks.error();
}

TEST_F(Vault, SeedTextIsTrimmedAndStrictlyDecoded) {
    // Unlike the passphrase, the seed text may have blanks and line breaks around it.
    EXPECT_TRUE(import_signing_key(std::string(" \n") + kSeed + "\n ", "pw", key_path));
    std::string unpadded(kSeed);
    // Dropping the final "=" leaves 43 characters, which strict decoding refuses even though the
    // missing padding could be worked out.
    unpadded.pop_back();
    auto no_padding = import_signing_key(unpadded, "pw", key_path);
    ASSERT_FALSE(no_padding);
    EXPECT_EQ(no_padding.error(), "the seed is not valid base64");
    // These 31 bytes are valid base64, so the text passes decoding and fails on its length.
    auto short_seed = import_signing_key(base64_encode(std::vector<std::uint8_t>(31, 1)), "pw", key_path);
    ASSERT_FALSE(short_seed);
    EXPECT_EQ(short_seed.error(), "the seed must be 32 bytes");
}

TEST_F(Vault, ImportingTheSameSeedTwiceDrawsNewSaltAndNonce) {
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    Json first = key_file();
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    Json second = key_file();
    EXPECT_EQ(first["keyId"], second["keyId"]);
    EXPECT_EQ(first["public"], second["public"]);
    // A new salt gives a new encryption key, so even the same seed under the same passphrase
    // encrypts to different bytes.
    for (const char* field : {"salt", "nonce", "ciphertext"}) EXPECT_NE(first["enc"][field], second["enc"][field]);
}

TEST_F(Vault, GenerateGivesAFreshUnlockedKey) {
    auto one = generate_signing_key("pw", key_path);
    ASSERT_TRUE(one) << one.error();
    auto two = generate_signing_key("pw", key_path);
    ASSERT_TRUE(two) << two.error();
    EXPECT_NE(one->key_id, two->key_id);
    EXPECT_TRUE(is_vault_unlocked());
    // The second key has replaced the first in the file, since the identity is read from there.
    EXPECT_EQ(signing_identity(key_path)->key_id, two->key_id);
}

TEST_F(Vault, StatusWithoutKeyFile) {
    VaultStatus status = signing_key_status(key_path);
    EXPECT_FALSE(status.exists);
    EXPECT_FALSE(status.unlocked);
    // Without a key the members are present as null, so readers of this JSON find the same four
    // names in both states.
    EXPECT_EQ(vault_status_json(status).dump(), R"({"exists":false,"unlocked":false,"keyId":null,"publicKey":null})");
    EXPECT_EQ(key_info_json(signing_identity(key_path)).dump(), R"({"keyId":null,"publicKey":null})");
}

TEST_F(Vault, StatusShowsTheFileAndTheHeldSeedApart) {
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    // Deleting the file does not lock the vault; the seed stays in memory until lock_vault is
    // called.
    std::filesystem::remove(key_path);
    VaultStatus status = signing_key_status(key_path);
    EXPECT_FALSE(status.exists);
    EXPECT_TRUE(status.unlocked);
}

// Unlocking works out the public key from the seed, so it succeeds without the stored copy. Status
// and identity take theirs from the file and therefore have no key to show, even though the vault
// is open.
TEST_F(Vault, KeyFileWithoutPublicStillUnlocks) {
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    lock_vault();
    rewrite([](Json& file) { file.erase("public"); });
    auto info = unlock_signing_key("pw", key_path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->public_key, kPublic);
    VaultStatus status = signing_key_status(key_path);
    EXPECT_TRUE(status.exists);
    EXPECT_TRUE(status.unlocked);
    EXPECT_FALSE(status.key);
    EXPECT_FALSE(signing_identity(key_path));
}

TEST_F(Vault, CommandResultsCarryKeyIdAndPublicKey) {
    auto info = import_signing_key(kSeed, "pw", key_path);
    ASSERT_TRUE(info);
    EXPECT_EQ(key_info_json(*info).dump(), std::string(R"({"keyId":")") + kKeyId + R"(","publicKey":")" + kPublic + R"("})");
    EXPECT_EQ(vault_status_json(signing_key_status(key_path)).dump(),
              std::string(R"({"exists":true,"unlocked":true,"keyId":")") + kKeyId + R"(","publicKey":")" + kPublic +
                  R"("})");
}

// Installs a failing source on construction and puts the previous one back on destruction, so it
// is restored even when an ASSERT leaves the test early.
struct FailingRandom {
    RandomSource previous = set_random_source(
        [](std::span<std::uint8_t>) -> std::expected<void, std::string> { return std::unexpected("entropy gone"); });
    ~FailingRandom() { set_random_source(previous); }
};

TEST_F(Vault, RandomSourceFailureLeavesTheOldFile) {
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    std::string before = slurp(key_path);
    FailingRandom failing;
    auto imported = import_signing_key(kSeed, "pw", key_path);
    ASSERT_FALSE(imported);
    // An import already has its seed and needs randomness only for encrypting it, and it passes
    // the cause on. Generating needs random bytes for the seed itself and reports a fixed text
    // without the cause.
    EXPECT_EQ(imported.error(), "system randomness: entropy gone");
    auto generated = generate_signing_key("pw", key_path);
    ASSERT_FALSE(generated);
    EXPECT_EQ(generated.error(), "the system's random generator is not available");
    EXPECT_EQ(slurp(key_path), before);
}

TEST_F(Vault, FailedWriteLeavesTheOldKeyFile) {
    ASSERT_TRUE(import_signing_key(kSeed, "pw", key_path));
    std::string before = slurp(key_path);
    // Limit the file size below one key file so the write itself fails.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // By default SIGXFSZ ends the process. Ignoring it lets the write fail with an error that the
    // code under test can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered, so it can be raised again afterwards. 64 bytes is too
    // little, as the encoded ciphertext alone takes that many.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so it is lifted right after this call, before the
    // checks report anything or other files are written.
    auto result = generate_signing_key("pw", key_path);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File too large");
    EXPECT_EQ(slurp(key_path), before);
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(key_path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
    // Unlocking from disk proves that the old file is still usable, not merely present.
    auto info = unlock_signing_key("pw", key_path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->key_id, kKeyId);
}

TEST_F(Vault, FolderThatCannotBeCreatedReportsTheSystemText) {
    // A file stands where the folder would have to be. The exact text is left to the system, so
    // only its presence is checked.
    spit(temp.path / "blocker", "file");
    auto result = import_signing_key(kSeed, "pw", temp.path / "blocker" / "signing-key.json");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
}

TEST(SigningKeyPath, FollowsHomeThenUserProfile) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::string expected;
    };
    // An empty HOME counts as set: USERPROFILE is not asked, and the path becomes relative, just
    // as when both are absent.
    for (const Case& c : std::vector<Case>{
             {"/home/ada", "C:/Users/ada", "/home/ada/.kestrel/signing-key.json"},
             {std::nullopt, "/profiles/ada", "/profiles/ada/.kestrel/signing-key.json"},
             {"", "/profiles/ada", ".kestrel/signing-key.json"},
             {std::nullopt, std::nullopt, ".kestrel/signing-key.json"},
         }) {
        // Both variables are overridden in each round, so the values of the machine running the
        // test cannot leak in.
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", c.profile);
        EXPECT_EQ(signing_key_path().string(), c.expected);
    }
}

}  // namespace
}  // namespace kx
