/*
 * Builds signed manifests and packs them with their plan. Sealing takes the unlocked key, adds the
 * plan hash and key details to the caller's meta, and signs the manifest's canonical text. The
 * plan is not signed directly: the signature covers it through planHash. Verification rebuilds the
 * same canonical text, so member order and white space in a stored manifest do not matter.
 */
#include "signing/seal.hpp"

#include <sodium.h>

#include "engine/text/base64.hpp"
#include "signing/canonical.hpp"
#include "signing/random_source.hpp"

namespace kx {

std::string sign_canonical_json(const Json& value, const SigningKey& key) {
    ensure_sodium();
    std::string text = canonical_json(value);
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         key.secret.bytes.data());
    return base64_encode(sig);
}

bool verify_canonical_json(const Json& value, std::string_view sig, std::span<const std::uint8_t, 32> public_key) {
    ensure_sodium();
    auto bytes = base64_decode(sig);
    // The verify call takes no signature length and reads 64 bytes, so any other size must be
    // refused first.
    if (!bytes || bytes->size() != crypto_sign_BYTES) return false;
    std::string text = canonical_json(value);
    return crypto_sign_verify_detached(bytes->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       text.size(), public_key.data()) == 0;
}

std::expected<SealResult, std::string> seal_artifact(const Json& plan, const Json& meta) {
    // Works on its own copy of the key pair, so locking the vault during sealing does not disturb
    // it.
    auto key = unlocked_signing_key();
    if (!key) return std::unexpected(std::string("signing key locked: enter the passphrase"));
    std::string key_id = public_key_id(key->public_key);
    std::string public_b64 = base64_encode(key->public_key);

    // A meta that is not an object is replaced by an empty manifest.
    Json manifest = meta.is_object() ? meta : Json::object();
    // Set after the copy, so these four members override any values of the same name in the meta.
    manifest["planHash"] = compute_plan_hash(plan);
    manifest["hashAlg"] = "sha256";
    manifest["sigAlg"] = "ed25519";
    manifest["keyId"] = key_id;
    // Unlike the members above, a range given by the meta is kept; "*" is only the default.
    if (!manifest.contains("engineVersionRange")) manifest["engineVersionRange"] = "*";

    SealResult result;
    // Signing comes after the last manifest change, because any later edit would break the
    // signature.
    result.sig = sign_canonical_json(manifest, *key);
    result.manifest = std::move(manifest);
    result.public_key = std::move(public_b64);
    return result;
}

std::expected<void, std::string> check_meta_variables(const Json& meta, const ManifestVariablesCheck& check_variables) {
    // An empty check function accepts every meta.
    if (check_variables) {
        if (auto checked = check_variables(meta); !checked)
            return std::unexpected("configurable variables: " + checked.error());
    }
    return {};
}

std::expected<SealResult, std::string> check_variables_and_seal(const Json& plan, const Json& meta,
                                                                const ManifestVariablesCheck& check_variables) {
    // The check runs first, so a refused meta is reported even while the vault is locked.
    if (auto checked = check_meta_variables(meta, check_variables); !checked) return std::unexpected(checked.error());
    return seal_artifact(plan, meta);
}

Json seal_result_json(const SealResult& result) {
    Json out = Json::object();
    out["manifest"] = result.manifest;
    out["sig"] = result.sig;
    out["publicKey"] = result.public_key;
    return out;
}

ArtifactFile make_artifact_file(const SealResult& seal, Json plan) {
    ArtifactFile artifact;
    artifact.manifest = seal.manifest;
    artifact.sig = seal.sig;
    artifact.public_key = seal.public_key;
    artifact.plan = std::move(plan);
    return artifact;
}

Json artifact_file_json(const ArtifactFile& artifact) {
    Json out = Json::object();
    out["formatVersion"] = artifact.format_version;
    out["kind"] = artifact.kind;
    out["manifest"] = artifact.manifest;
    out["sig"] = artifact.sig;
    out["publicKey"] = artifact.public_key;
    out["plan"] = artifact.plan;
    return out;
}

}  // namespace kx
