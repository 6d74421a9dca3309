// Named secrets: "${NAME}" references in settings, resolved from the environment
// and then the credential store (service "kestrel", account = NAME), and the
// masking of every value ever stored or resolved as "***", also where a text
// holds it percent-encoded or JSON-escaped (secret_forms.hpp).
//
// The free functions work on the process-wide `SecretStore`, whose credential
// store is the system one, opened on first use. Tests swap it for a
// `MemoryCredentialStore` with `set_process_credential_store`, or build their own
// `SecretStore` with an environment lookup of their choice.
//
// Thread safety: every function and every `SecretStore` member may be called from
// any thread at once. The known values are guarded by one lock (held for a whole
// masking pass); the allow-list is write-once.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "platform/credential_store.hpp"

namespace kx {

inline constexpr std::string_view kSecretService = "kestrel";
inline constexpr std::string_view kSecretMask = "***";

// Reads one environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks up the real process environment.
std::optional<std::string> process_env_lookup(const std::string& name);

class SecretStore {
public:
    // With null `credentials` the system store is opened on first use.
    explicit SecretStore(std::shared_ptr<CredentialStore> credentials = nullptr,
                         EnvLookup env = process_env_lookup);

    std::expected<void, std::string> store_secret(std::string_view name, std::string_view value);
    std::expected<void, std::string> delete_secret(std::string_view name);
    std::optional<std::string> resolve_secret(std::string_view name);
    void remember_secret_value(std::string_view value);
    std::string expand_secret_refs(std::string_view text);
    // The same, adding to `unresolved` the name of every reference left as written.
    std::string expand_secret_refs(std::string_view text, std::vector<std::string>& unresolved);
    std::string mask_secret_values(std::string_view text) const;
    // Installs the allow-list from the manifest's "requiredSecrets" (a null
    // manifest counts as none); returns the names in manifest order.
    std::vector<std::string> restrict_secrets_to_declared(const Json* manifest);
    // False when the allow-list is installed and does not hold `name`.
    bool secret_allowed(std::string_view name) const;

    // Replaces the credential store; returns the previous one (may be null).
    std::shared_ptr<CredentialStore> set_credential_store(std::shared_ptr<CredentialStore> credentials);
    // The known values, longest first.
    std::vector<std::string> known_values() const;

private:
    std::shared_ptr<CredentialStore> credentials();

    mutable std::mutex mutex_;  // guards known_
    std::vector<std::string> known_;
    std::mutex credentials_mutex_;
    std::shared_ptr<CredentialStore> credentials_;
    EnvLookup env_;
    mutable std::mutex allow_mutex_;
    std::optional<std::set<std::string, std::less<>>> allow_;  // installed at most once
};

// The process-wide store.
SecretStore& process_secret_store();

// Test seam: replaces the process store's credential store, returns the previous.
std::shared_ptr<CredentialStore> set_process_credential_store(std::shared_ptr<CredentialStore> credentials);

std::expected<void, std::string> store_secret(std::string_view name, std::string_view value);
std::expected<void, std::string> delete_secret(std::string_view name);
std::optional<std::string> resolve_secret(std::string_view name);
void remember_secret_value(std::string_view value);
std::string expand_secret_refs(std::string_view text);
std::string expand_secret_refs(std::string_view text, std::vector<std::string>& unresolved);
std::string mask_secret_values(std::string_view text);
std::vector<std::string> restrict_secrets_to_declared(const Json* manifest);
bool secret_allowed(std::string_view name);
// The texts of the manifest's "requiredSecrets", in manifest order (none when the
// manifest or the member is no object or list).
std::vector<std::string> declared_secret_names(const Json& manifest);

}  // namespace kx
