/*
 * Values flow in through store_secret and resolve_secret, both of which pass them to
 * remember_secret_value, and known_ is then what mask_secret_values hides in outgoing text. A
 * value that was never stored, resolved or remembered here is therefore not masked. Expansion runs
 * each brace reference through resolve_secret, so the allow-list governs it too. Three separate
 * mutexes guard the known values, the credential store pointer and the allow-list; no method takes
 * one while holding another. The free functions forward to one process-wide store.
 */
#include "engine/secrets/secret_store.hpp"

#include <algorithm>
#include <cstdlib>

#include "engine/text/brace_refs.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/secrets/secret_forms.hpp"

namespace kx {

namespace {

// Counted in characters, not bytes. Shorter values are never remembered and so stay unmasked,
// since hiding a one-letter value would blot out that letter everywhere. The limit also keeps
// empty strings out of known_, which the masking code relies on.
constexpr std::size_t kMinMaskedChars = 4;

// Works in one pass from left to right and does not search the inserted text again. `what` must
// not be empty, or the search position would never advance.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out.append(with);
        from = at + what.size();
    }
    // Each match moves `from` past at least one byte, so zero means there was no match and the
    // text can stay as it is.
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

std::optional<std::string> process_env_lookup(const std::string& name) {
    // A NUL inside the name would end the C string early and look up a different, shorter name.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        return std::nullopt;
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

SecretStore::SecretStore(std::shared_ptr<CredentialStore> credentials, EnvLookup env)
    : credentials_(std::move(credentials)), env_(std::move(env)) {}

// Opening under the lock means concurrent first calls share one store. The caller gets its own
// shared_ptr, so the store operation runs outside the lock and the store outlives a swap made
// meanwhile.
std::shared_ptr<CredentialStore> SecretStore::credentials() {
    std::lock_guard lock(credentials_mutex_);
    if (!credentials_) credentials_ = system_credential_store();
    return credentials_;
}

// After the swap the parameter holds the previous store, which is returned. Passing null makes the
// next credentials() call open the system store.
std::shared_ptr<CredentialStore> SecretStore::set_credential_store(std::shared_ptr<CredentialStore> credentials) {
    std::lock_guard lock(credentials_mutex_);
    std::swap(credentials_, credentials);
    return credentials;
}

std::expected<void, std::string> SecretStore::store_secret(std::string_view name, std::string_view value) {
    // Remembered before the write, so the value is masked even when storing it fails.
    remember_secret_value(value);
    return credentials()->set_password(kSecretService, name, value);
}

// The value stays in known_, so texts that still mention it go on being masked.
std::expected<void, std::string> SecretStore::delete_secret(std::string_view name) {
    return credentials()->delete_password(kSecretService, name);
}

bool SecretStore::secret_allowed(std::string_view name) const {
    std::lock_guard lock(allow_mutex_);
    // Without a list every name passes; an installed but empty list refuses every name.
    return !allow_ || allow_->contains(name);
}

std::optional<std::string> SecretStore::resolve_secret(std::string_view name) {
    if (!secret_allowed(name)) return std::nullopt;
    if (env_) {
        // An empty or ill-formed UTF-8 variable counts as unset, and the lookup goes on to the
        // credential store.
        if (auto value = env_(std::string(name)); value && !value->empty() && utf8_is_valid(*value)) {
            remember_secret_value(*value);
            return value;
        }
    }
    auto stored = credentials()->get_password(kSecretService, name);
    // A store error, a missing entry and an empty value all end as none, so callers cannot tell
    // them apart.
    if (stored && *stored && !(*stored)->empty()) {
        remember_secret_value(**stored);
        return std::move(*stored);
    }
    return std::nullopt;
}

void SecretStore::remember_secret_value(std::string_view value) {
    if (utf8_char_count(value) < kMinMaskedChars) return;
    std::lock_guard lock(mutex_);
    if (std::find(known_.begin(), known_.end(), value) != known_.end()) return;
    known_.emplace_back(value);
    // Longer values must be tried first: with "abcd" ahead of "abcdef", the text "abcdef" would
    // become "***ef" and show the tail of the longer secret.
    std::stable_sort(known_.begin(), known_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretStore::expand_secret_refs(std::string_view text) {
    return replace_brace_refs(text, [this](std::string_view name) { return resolve_secret(name); });
}

std::string SecretStore::expand_secret_refs(std::string_view text, std::vector<std::string>& unresolved) {
    return replace_brace_refs(text, [this, &unresolved](std::string_view name) {
        auto value = resolve_secret(name);
        // A name is added once per failed reference, so repeats in the text give repeats in the
        // list.
        if (!value) unresolved.emplace_back(name);
        return value;
    });
}

std::string SecretStore::mask_secret_values(std::string_view text) const {
    std::lock_guard lock(mutex_);
    // Each encoded form contains a percent sign or a backslash, so without either only the literal
    // spelling can occur and plain replacement is enough.
    if (text.find_first_of("%\\") == std::string_view::npos) {
        std::string out(text);
        for (const auto& value : known_) replace_all(out, value, kSecretMask);
        return out;
    }
    // Percent-encoded or JSON-escaped forms may be present: one pass, trying the
    // longest value first at each position.
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char c = text[pos];
        std::size_t length = 0;
        for (const auto& value : known_) {
            // A match can start only with the value's own first byte or an escape introducer; this
            // cheap test spares most positions the costly form search.
            if (c != value.front() && c != '%' && c != '\\') continue;
            length = secret_form_length(text, pos, value);
            if (length > 0) break;
        }
        if (length > 0) {
            out += kSecretMask;
            pos += length;
        } else {
            out += c;
            ++pos;
        }
    }
    return out;
}

std::vector<std::string> SecretStore::restrict_secrets_to_declared(const Json* manifest) {
    std::vector<std::string> names = manifest ? declared_secret_names(*manifest) : std::vector<std::string>{};
    std::lock_guard lock(allow_mutex_);
    // The first call decides for good: later calls still return their own manifest's names but
    // leave the list alone. A null manifest installs an empty list.
    if (!allow_) allow_.emplace(names.begin(), names.end());
    return names;
}

std::vector<std::string> SecretStore::known_values() const {
    std::lock_guard lock(mutex_);
    return known_;
}

SecretStore& process_secret_store() {
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // store.
    static SecretStore store;
    return store;
}

std::shared_ptr<CredentialStore> set_process_credential_store(std::shared_ptr<CredentialStore> credentials) {
    return process_secret_store().set_credential_store(std::move(credentials));
}

std::expected<void, std::string> store_secret(std::string_view name, std::string_view value) {
    return process_secret_store().store_secret(name, value);
}
std::expected<void, std::string> delete_secret(std::string_view name) {
    return process_secret_store().delete_secret(name);
}
std::optional<std::string> resolve_secret(std::string_view name) {
    return process_secret_store().resolve_secret(name);
}
void remember_secret_value(std::string_view value) { process_secret_store().remember_secret_value(value); }
std::string expand_secret_refs(std::string_view text) { return process_secret_store().expand_secret_refs(text); }
std::string expand_secret_refs(std::string_view text, std::vector<std::string>& unresolved) {
    return process_secret_store().expand_secret_refs(text, unresolved);
}
std::string mask_secret_values(std::string_view text) { return process_secret_store().mask_secret_values(text); }
std::vector<std::string> restrict_secrets_to_declared(const Json* manifest) {
    return process_secret_store().restrict_secrets_to_declared(manifest);
}
bool secret_allowed(std::string_view name) { return process_secret_store().secret_allowed(name); }

// Elements that are not strings are skipped, and duplicates are kept.
std::vector<std::string> declared_secret_names(const Json& manifest) {
    std::vector<std::string> names;
    if (!manifest.is_object()) return names;
    auto it = manifest.find("requiredSecrets");
    if (it == manifest.end() || !it->is_array()) return names;
    for (const auto& element : *it)
        if (element.is_string()) names.push_back(element.get<std::string>());
    return names;
}

}  // namespace kx
