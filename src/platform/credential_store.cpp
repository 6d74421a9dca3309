/*
 * Implements the credential store twice, once over libsecret's blocking calls and once over a map
 * guarded by a mutex. Both return failures as text and keep a lookup that finds nothing (an empty
 * optional) apart from one that failed. The libsecret class holds no state of its own, so one
 * shared instance serves the whole process. The map version checks its injected error under the
 * lock before it touches an entry.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace kx {

namespace {

// Matches items by attributes only, so entries made with `secret-tool store
// service kestrel account NAME` are found as well.
const SecretSchema kSchema = {
    "org.kestrel.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes ownership of the error: the text is copied before the object is freed. A null error gives
// the fixed text, which covers a store call that returns false without setting one.
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "credential store error";
    if (error) g_error_free(error);
    return text;
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                                  std::string_view secret) override {
        // A string_view need not end in a zero byte, which the C calls below rely on, so each one
        // is copied into a string first.
        std::string svc(service), acc(account), value(secret);
        // The label is for display: account `bob` and service `db` give `bob.db`. Lookups and
        // deletes go by the two attributes instead.
        std::string label = acc + "." + svc;
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 nullptr, &error, "service", svc.c_str(), "account", acc.c_str(),
                                                 nullptr);
        // Runs before both returns, so this copy is wiped whether or not the store succeeded.
        secret_memzero(value);
        if (!ok || error) return std::unexpected(take_error(error));
        return {};
    }

    std::expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                        std::string_view account) override {
        std::string svc(service), acc(account);
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(&kSchema, nullptr, &error, "service", svc.c_str(), "account",
                                                   acc.c_str(), nullptr);
        // The error is tested before the result, because a null result without an error means only
        // that no entry matched.
        if (error) {
            if (found) secret_password_free(found);
            return std::unexpected(take_error(error));
        }
        if (!found) return std::optional<std::string>{};
        std::string value(found);
        secret_password_free(found);  // wipes the library's copy
        return std::optional<std::string>(std::move(value));
    }

    std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) override {
        std::string svc(service), acc(account);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &error, "service", svc.c_str(), "account",
                                                      acc.c_str(), nullptr);
        if (error) return std::unexpected(take_error(error));
        // False without an error means that there was nothing to delete.
        if (!removed) return std::unexpected(std::string(kNoMatchingCredential));
        return {};
    }

private:
    static void secret_memzero(std::string& text) {
        // Volatile keeps the compiler from dropping writes to a string that is about to be
        // destroyed.
        volatile char* p = text.data();
        for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
    // Built on the first call; the language lets one thread run the initializer while others wait
    // for it.
    static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
    return store;
}

std::expected<void, std::string> MemoryCredentialStore::set_password(std::string_view service,
                                                                     std::string_view account,
                                                                     std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    entries_[{std::string(service), std::string(account)}] = std::string(secret);
    return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get_password(
    std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    auto it = entries_.find({std::string(service), std::string(account)});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryCredentialStore::delete_password(std::string_view service,
                                                                        std::string_view account) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    if (entries_.erase({std::string(service), std::string(account)}) == 0)
        return std::unexpected(std::string(kNoMatchingCredential));
    return {};
}

// Takes the same lock as the other calls, so one already in progress finishes under the old
// setting. The entries are kept and can be read again once the error is cleared.
void MemoryCredentialStore::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

}  // namespace kx
