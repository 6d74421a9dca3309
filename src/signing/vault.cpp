/*
 * Stores an Ed25519 seed encrypted under a passphrase and holds the unlocked seed in memory for
 * signing. Writing derives a key with Argon2id and encrypts the seed with XChaCha20-Poly1305;
 * unlocking reads the file, repeats the derivation and decrypts. Creating and importing a key both
 * end in the same install step, which writes the file and then unlocks it. The held seed is the
 * one piece of shared state, and its mutex guards each access.
 */
#include "signing/vault.hpp"

#include <sodium.h>

#include <mutex>

#include "engine/text/base64.hpp"
#include "signing/canonical.hpp"
#include "engine/json/json_file.hpp"
#include "platform/atomic_file.hpp"
#include "signing/random_source.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

template <std::size_t N>
void SecretBytes<N>::wipe() {
    // sodium_memzero is used because a plain memset of bytes that are not read again may be
    // optimised away.
    sodium_memzero(bytes.data(), bytes.size());
}
// The member is defined in this source file, so both sizes are instantiated here for other sources
// to link against.
template struct SecretBytes<32>;
template struct SecretBytes<64>;

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr mode_t kKeyFileMode = 0600;

// Shared by a too short ciphertext and a failed decryption, which the caller cannot tell apart.
constexpr std::string_view kWrongPassphrase = "wrong passphrase or damaged file";

std::mutex g_unlocked_mutex;
std::optional<Seed> g_unlocked;  // guarded by g_unlocked_mutex

void hold_seed(const std::optional<Seed>& seed) {
    std::lock_guard lock(g_unlocked_mutex);
    // Overwrites the old seed before it is replaced or dropped; passing none locks the vault.
    if (g_unlocked) g_unlocked->wipe();
    g_unlocked = seed;
}

}  // namespace

std::filesystem::path signing_key_path() {
    // Without a home folder the path becomes relative, ".kestrel/signing-key.json" under the
    // working folder.
    std::filesystem::path home = home_folder().value_or("");
    return home / ".kestrel" / "signing-key.json";
}

// The same passphrase, salt and cost constants give the same key. The key file does not record the
// costs, so changing those constants would make existing files impossible to open.
std::expected<SecretBytes<32>, std::string> derive_vault_key(std::string_view passphrase,
                                                             std::span<const std::uint8_t> salt) {
    ensure_sodium();
    // crypto_pwhash takes no salt length and reads 16 bytes, so the size has to be checked here.
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return std::unexpected(std::string("key derivation (argon2): salt must be 16 bytes"));
    SecretBytes<32> key;
    // The memory limit is expected in bytes, hence the factor 1024 on the KiB constant.
    if (crypto_pwhash(key.bytes.data(), key.bytes.size(), passphrase.data(), passphrase.size(), salt.data(),
                      kVaultArgonPasses, kVaultArgonMemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return std::unexpected(std::string("key derivation (argon2): out of memory"));
    return key;
}

KeyInfo key_info_from_seed(const Seed& seed) {
    ensure_sodium();
    std::array<std::uint8_t, 32> pk{};
    SecretBytes<64> sk;
    // Ed25519 derives the key pair from the seed deterministically, so the seed is all the vault
    // has to store.
    crypto_sign_seed_keypair(pk.data(), sk.bytes.data(), seed.bytes.data());
    return KeyInfo{public_key_id(pk), base64_encode(pk)};
}

std::expected<KeyInfo, std::string> write_key_file(const std::filesystem::path& path, const Seed& seed,
                                                   std::string_view passphrase) {
    if (passphrase.empty()) return std::unexpected(std::string("the passphrase cannot be empty"));
    // Both are drawn anew for each write, so storing the same seed again under the same passphrase
    // gives a different ciphertext.
    std::array<std::uint8_t, kSaltBytes> salt{};
    std::array<std::uint8_t, kNonceBytes> nonce{};
    if (auto drawn = system_random_bytes(salt); !drawn)
        return std::unexpected("system randomness: " + drawn.error());
    if (auto drawn = system_random_bytes(nonce); !drawn)
        return std::unexpected("system randomness: " + drawn.error());
    auto key = derive_vault_key(passphrase, salt);
    if (!key) return std::unexpected(key.error());
    // The 32 seed bytes plus the 16-byte authentication tag, 48 bytes in all.
    std::array<std::uint8_t, 32 + kTagBytes> ciphertext{};
    unsigned long long ciphertext_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(ciphertext.data(), &ciphertext_len, seed.bytes.data(),
                                                   seed.bytes.size(), nullptr, 0, nullptr, nonce.data(),
                                                   key->bytes.data()) != 0 ||
        ciphertext_len != ciphertext.size())
        return std::unexpected(std::string("encryption failed"));
    // The derived key is not needed after encryption and is cleared before the slower file work.
    key->wipe();
    KeyInfo info = key_info_from_seed(seed);

    Json file = Json::object();
    file["alg"] = "ed25519";
    // The key id and public key stay outside the encrypted block, so read_public_key_info can show
    // them without a passphrase.
    file["keyId"] = info.key_id;
    file["public"] = info.public_key;
    Json enc = Json::object();
    enc["kdf"] = "argon2id";
    enc["salt"] = base64_encode(salt);
    enc["nonce"] = base64_encode(nonce);
    enc["ciphertext"] = base64_encode(ciphertext);
    file["enc"] = std::move(enc);
    // The passphrase is not part of the file; losing it makes the stored seed unrecoverable.
    if (auto written = write_file_atomically(path, json_dump_pretty(file, "  "), kKeyFileMode); !written)
        return std::unexpected(written.error());
    return info;
}

// Fetches one binary field of the encrypted block; the errors name the field, so a damaged file
// can be diagnosed.
std::expected<std::vector<std::uint8_t>, std::string> read_b64_field(const Json& enc, std::string_view name) {
    auto it = enc.is_object() ? enc.find(std::string(name)) : enc.end();
    if (!enc.is_object() || it == enc.end() || !it->is_string())
        return std::unexpected("field '" + std::string(name) + "' missing");
    auto bytes = base64_decode(it->get_ref<const std::string&>());
    if (!bytes) return std::unexpected("field '" + std::string(name) + "' is not base64");
    return std::move(*bytes);
}

std::expected<Seed, std::string> decrypt_key_file(const std::filesystem::path& path, std::string_view passphrase) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(text.error());
    auto file = parse_json_text(*text);
    if (!file) return std::unexpected(file.error());
    auto enc = file->is_object() ? file->find("enc") : file->end();
    if (!file->is_object() || enc == file->end())
        return std::unexpected(std::string("key file without an 'enc' block"));
    // The fields are read before the derivation, so a missing or malformed one fails without the
    // costly Argon2 run.
    auto salt = read_b64_field(*enc, "salt");
    if (!salt) return std::unexpected(salt.error());
    auto nonce = read_b64_field(*enc, "nonce");
    if (!nonce) return std::unexpected(nonce.error());
    auto ciphertext = read_b64_field(*enc, "ciphertext");
    if (!ciphertext) return std::unexpected(ciphertext.error());
    auto key = derive_vault_key(passphrase, *salt);
    if (!key) return std::unexpected(key.error());
    // The decrypt call takes no nonce length and reads kNonceBytes from the pointer, so a shorter
    // field must not reach it.
    if (nonce->size() != kNonceBytes) return std::unexpected(std::string("nonce of wrong length"));
    // Also protects the subtraction below: sizes are unsigned, so 10 - 16 would wrap to a huge
    // allocation.
    if (ciphertext->size() < kTagBytes) return std::unexpected(std::string(kWrongPassphrase));
    std::vector<std::uint8_t> plain(ciphertext->size() - kTagBytes);
    unsigned long long plain_len = 0;
    // Decryption checks the tag first, so a wrong passphrase or a changed byte gives an error code
    // and not a wrong seed.
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, ciphertext->data(),
                                                        ciphertext->size(), nullptr, 0, nonce->data(),
                                                        key->bytes.data());
    key->wipe();
    if (rc != 0) return std::unexpected(std::string(kWrongPassphrase));
    // The tag matched, so the passphrase was right, but the content is not a seed; the exact
    // length also keeps the copy below in bounds.
    if (plain_len != 32) {
        sodium_memzero(plain.data(), plain.size());
        return std::unexpected(std::string("decrypted seed of wrong length"));
    }
    Seed seed;
    std::copy(plain.begin(), plain.begin() + 32, seed.bytes.begin());
    // The vector would release its memory without clearing it, so the plain seed is erased once
    // copied.
    sodium_memzero(plain.data(), plain.size());
    return seed;
}

std::expected<KeyInfo, std::string> unlock_key_file(const std::filesystem::path& path, std::string_view passphrase) {
    auto seed = decrypt_key_file(path, passphrase);
    // A failed attempt returns before hold_seed, so a seed unlocked earlier stays in use.
    if (!seed) return std::unexpected(seed.error());
    // Computed from the decrypted seed, not taken from the file's plain keyId and public members.
    KeyInfo info = key_info_from_seed(*seed);
    hold_seed(*seed);
    return info;
}

void lock_vault() { hold_seed(std::nullopt); }

bool is_vault_unlocked() {
    std::lock_guard lock(g_unlocked_mutex);
    return g_unlocked.has_value();
}

std::optional<SigningKey> unlocked_signing_key() {
    ensure_sodium();
    // The lock is held through the derivation, so a concurrent lock_vault cannot wipe the seed
    // while it is read. The returned pair is a copy that outlives a later lock.
    std::lock_guard lock(g_unlocked_mutex);
    if (!g_unlocked) return std::nullopt;
    SigningKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret.bytes.data(), g_unlocked->bytes.data());
    return key;
}

// Returns the two plain members as written, without decrypting or comparing them with the seed;
// any defect in the file gives none.
std::optional<KeyInfo> read_public_key_info(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto file = parse_json_text(*text);
    if (!file || !file->is_object()) return std::nullopt;
    auto key_id = file->find("keyId");
    auto pub = file->find("public");
    if (key_id == file->end() || pub == file->end() || !key_id->is_string() || !pub->is_string())
        return std::nullopt;
    return KeyInfo{key_id->get<std::string>(), pub->get<std::string>()};
}

std::expected<Seed, std::string> decode_seed(std::string_view text) {
    // Trimming allows a pasted seed with a line feed at the end; the 32 bytes take 44 base64
    // characters.
    auto bytes = base64_decode(trim_unicode_white_space(text));
    if (!bytes) return std::unexpected(std::string("the seed is not valid base64"));
    if (bytes->size() != 32) {
        // Input of the wrong length may still be secret, so it is erased on this path too.
        sodium_memzero(bytes->data(), bytes->size());
        return std::unexpected(std::string("the seed must be 32 bytes"));
    }
    Seed seed;
    std::copy(bytes->begin(), bytes->end(), seed.bytes.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return seed;
}

VaultStatus signing_key_status(const std::filesystem::path& path) {
    VaultStatus status;
    std::error_code ec;
    // The error code overload turns a failed lookup into false instead of an exception. A damaged
    // file gives exists true with no key.
    status.exists = std::filesystem::exists(path, ec);
    // Describes the seed held in memory, which need not come from the file at this path.
    status.unlocked = is_vault_unlocked();
    status.key = read_public_key_info(path);
    return status;
}

std::expected<KeyInfo, std::string> unlock_signing_key(std::string_view passphrase,
                                                       const std::filesystem::path& path) {
    return unlock_key_file(path, passphrase);
}

namespace {

// Shared end of generating and importing a key. If writing fails, the seed held before stays
// unlocked.
std::expected<KeyInfo, std::string> install_seed(const Seed& seed, std::string_view passphrase,
                                                 const std::filesystem::path& path) {
    auto info = write_key_file(path, seed, passphrase);
    if (!info) return std::unexpected(info.error());
    // Decrypts the file just written instead of holding the seed directly, which proves that the
    // passphrase opens it. The cost is a second Argon2 run.
    if (auto unlocked = unlock_key_file(path, passphrase); !unlocked) return std::unexpected(unlocked.error());
    return info;
}

}  // namespace

std::expected<KeyInfo, std::string> generate_signing_key(std::string_view passphrase,
                                                         const std::filesystem::path& path) {
    Seed seed;
    // No fallback generator here, unlike for the studio id: a key is made only when the configured
    // source succeeds.
    if (!system_random_bytes(seed.bytes))
        return std::unexpected(std::string("the system's random generator is not available"));
    return install_seed(seed, passphrase, path);
}

std::expected<KeyInfo, std::string> import_signing_key(std::string_view seed_text, std::string_view passphrase,
                                                       const std::filesystem::path& path) {
    // A malformed seed is refused before anything is written, so an existing key file stays
    // untouched.
    auto seed = decode_seed(seed_text);
    if (!seed) return std::unexpected(seed.error());
    return install_seed(*seed, passphrase, path);
}

std::optional<KeyInfo> signing_identity(const std::filesystem::path& path) { return read_public_key_info(path); }

Json key_info_json(const std::optional<KeyInfo>& info) {
    Json out = Json::object();
    // Both members are present even without a key, as null, so readers need not test for missing
    // names.
    out["keyId"] = info ? Json(info->key_id) : Json(nullptr);
    out["publicKey"] = info ? Json(info->public_key) : Json(nullptr);
    return out;
}

Json vault_status_json(const VaultStatus& status) {
    Json out = Json::object();
    out["exists"] = status.exists;
    out["unlocked"] = status.unlocked;
    // The key members come from the file, so they can be filled while unlocked is false.
    out["keyId"] = status.key ? Json(status.key->key_id) : Json(nullptr);
    out["publicKey"] = status.key ? Json(status.key->public_key) : Json(nullptr);
    return out;
}

}  // namespace kx
