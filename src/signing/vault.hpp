// The signing-key vault: one Ed25519 seed per user in `signing-key.json`,
// encrypted with XChaCha20-Poly1305 under an Argon2id key derived from a
// passphrase, and the process-wide unlocked seed that the seal signs with.
//
// Thread safety: every function may be called from any thread. The unlocked
// seed is guarded by one lock; the key file has no lock of its own (its commands
// run one at a time). Seeds and derived keys are wiped from memory after use.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

// Fixed-size secret bytes, overwritten with zeros when destroyed (and by every
// copy's destructor). Instantiated for 32 and 64 bytes.
template <std::size_t N>
struct SecretBytes {
    std::array<std::uint8_t, N> bytes{};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { wipe(); }
    void wipe();
};

using Seed = SecretBytes<32>;

// Ed25519 key pair of the unlocked seed (libsodium layout: seed then public key).
struct SigningKey {
    SecretBytes<64> secret;
    std::array<std::uint8_t, 32> public_key{};
};

struct KeyInfo {
    std::string key_id;      // "ed25519:" + 64 hex
    std::string public_key;  // base64 of 32 bytes
};

struct VaultStatus {
    bool exists = false;
    bool unlocked = false;
    std::optional<KeyInfo> key;  // from the file, without the passphrase
};

// Argon2id parameters (fixed, not stored in the file).
inline constexpr std::uint64_t kVaultArgonPasses = 2;
inline constexpr std::size_t kVaultArgonMemoryKiB = 19456;

std::filesystem::path signing_key_path();
std::expected<SecretBytes<32>, std::string> derive_vault_key(std::string_view passphrase,
                                                             std::span<const std::uint8_t> salt);
std::expected<KeyInfo, std::string> write_key_file(const std::filesystem::path& path, const Seed& seed,
                                                   std::string_view passphrase);
std::expected<std::vector<std::uint8_t>, std::string> read_b64_field(const Json& enc, std::string_view name);
std::expected<Seed, std::string> decrypt_key_file(const std::filesystem::path& path, std::string_view passphrase);
std::expected<KeyInfo, std::string> unlock_key_file(const std::filesystem::path& path, std::string_view passphrase);
void lock_vault();
bool is_vault_unlocked();
std::optional<SigningKey> unlocked_signing_key();
std::optional<KeyInfo> read_public_key_info(const std::filesystem::path& path);
KeyInfo key_info_from_seed(const Seed& seed);
std::expected<Seed, std::string> decode_seed(std::string_view text);

// Bodies of the vault commands; `path` defaults to `signing_key_path()`.
VaultStatus signing_key_status(const std::filesystem::path& path = signing_key_path());
std::expected<KeyInfo, std::string> unlock_signing_key(std::string_view passphrase,
                                                       const std::filesystem::path& path = signing_key_path());
std::expected<KeyInfo, std::string> generate_signing_key(std::string_view passphrase,
                                                         const std::filesystem::path& path = signing_key_path());
std::expected<KeyInfo, std::string> import_signing_key(std::string_view seed_text, std::string_view passphrase,
                                                       const std::filesystem::path& path = signing_key_path());
std::optional<KeyInfo> signing_identity(const std::filesystem::path& path = signing_key_path());

// {"keyId", "publicKey"}; both null for none.
Json key_info_json(const std::optional<KeyInfo>& info);
// {"exists", "unlocked", "keyId", "publicKey"}
Json vault_status_json(const VaultStatus& status);

}  // namespace kx
