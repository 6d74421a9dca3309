// The runner's trust store: the per-user list of Ed25519 public keys whose
// artifacts this machine accepts ("trust-store.json", {"keys": [entries]}).
// Entries are kept as the JSON objects read from the file, in file order; invalid
// entries are left out of a loaded store and reported as warnings. Saving is an
// atomic replace through "<name>.json.tmp". Also the manifest signature check.
// Pure functions apart from the file operations; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

struct LoadedTrustStore {
  std::vector<Json> entries;  // valid entries, file order
  std::vector<std::string> warnings;
  std::size_t invalid_count = 0;
};

struct DecodedPublicKey {
  std::array<std::uint8_t, 32> bytes{};
  std::string key_id;
};

struct TrustAddResult {
  bool already_present = false;
  std::string key_id;
};

std::filesystem::path trust_store_path();
std::expected<LoadedTrustStore, std::string> parse_trust_store(std::string_view text);
std::expected<LoadedTrustStore, std::string> load_trust_store(const std::filesystem::path& path);
std::expected<void, std::string> save_trust_store(const std::vector<Json>& entries, const std::filesystem::path& path);

std::expected<DecodedPublicKey, std::string> decode_public_key(std::string_view text);
std::expected<TrustAddResult, std::string> trust_add(LoadedTrustStore& store, std::string_view public_key,
                                                     std::optional<std::string_view> declared_key_id,
                                                     std::string_view owner);
std::expected<bool, std::string> trust_revoke(LoadedTrustStore& store, std::string_view key_id);

// The first entry whose "keyId" is exactly `key_id`; null when none.
const Json* find_trust_entry(const std::vector<Json>& entries, std::string_view key_id);
std::optional<std::string> active_public_key(const std::vector<Json>& entries, std::string_view key_id);
std::optional<std::string> trust_entry_owner(const std::vector<Json>& entries, std::string_view key_id);
bool verify_manifest_signature(const Json& manifest, std::string_view sig, std::string_view public_key);

// The entry's "status" text, "active" when absent or not a text.
std::string trust_entry_status(const Json& entry);
// Current UTC time as RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string utc_timestamp_now();

}  // namespace kx
