// The seal: completes an artifact manifest (plan hash, algorithms, key id,
// engine version range), signs its canonical text with the unlocked vault key,
// and the artifact file that carries manifest, signature, public key and plan.
// Thread-safe: the only shared state read is the unlocked seed of the vault.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "signing/vault.hpp"

namespace kx {

struct SealResult {
    Json manifest;
    std::string sig;         // base64 of the 64-byte Ed25519 signature
    std::string public_key;  // base64 of the 32-byte public key
};

// Checks the configurable-variable declarations of a meta; the error text is the refusal.
using ManifestVariablesCheck = std::function<std::expected<void, std::string>(const Json& meta)>;

// Ed25519 (pure) signature of the value's canonical text, in base64.
std::string sign_canonical_json(const Json& value, const SigningKey& key);
// True when `sig` is the canonical base64 of a valid signature of the value's canonical text.
bool verify_canonical_json(const Json& value, std::string_view sig, std::span<const std::uint8_t, 32> public_key);

std::expected<SealResult, std::string> seal_artifact(const Json& plan, const Json& meta);
// The check's refusal as sealing reports it: "configurable variables: {}".
std::expected<void, std::string> check_meta_variables(const Json& meta, const ManifestVariablesCheck& check_variables);
std::expected<SealResult, std::string> check_variables_and_seal(const Json& plan, const Json& meta,
                                                                const ManifestVariablesCheck& check_variables);
// {"manifest", "sig", "publicKey"}
Json seal_result_json(const SealResult& result);

struct ArtifactFile {
    std::int64_t format_version = 2;
    std::string kind = "harrier-artifact";
    Json manifest;
    std::string sig;
    std::string public_key;
    Json plan;
};

ArtifactFile make_artifact_file(const SealResult& seal, Json plan);
// The file's members in their written order.
Json artifact_file_json(const ArtifactFile& artifact);

}  // namespace kx
