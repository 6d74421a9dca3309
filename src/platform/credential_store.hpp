// The per-user credential store: secrets addressed by (service, account).
// `system_credential_store` talks to the Secret Service over D-Bus (libsecret);
// `MemoryCredentialStore` keeps entries in memory for tests.
// Thread safety: every implementation here may be called from any thread at once.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

// Text reported when a delete finds no entry.
inline constexpr std::string_view kNoMatchingCredential = "No matching credential found";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // Creates or replaces the entry.
    virtual std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                                          std::string_view secret) = 0;
    // The stored secret, none when no entry matches, or the store's error description.
    virtual std::expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                                std::string_view account) = 0;
    // Deletes the entry; a missing entry fails with kNoMatchingCredential.
    virtual std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) = 0;
};

// The operating system's store (Secret Service). Without a session bus or a
// provider every call fails with the library's error text; nothing hangs.
std::shared_ptr<CredentialStore> system_credential_store();

class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                                  std::string_view secret) override;
    std::expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                        std::string_view account) override;
    std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) override;

    // Makes every later call fail with this text (none: work again).
    void fail_with(std::optional<std::string> error);

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<std::string> error_;
};

}  // namespace kx
