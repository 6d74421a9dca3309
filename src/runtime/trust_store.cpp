/*
 * Loads, edits and saves the list of public keys, and checks manifest signatures against a key.
 * Loading reads the file, parses it and keeps just the entries whose keyId matches the id derived
 * from their public key. trust_add and trust_revoke change the LoadedTrustStore in memory only, so
 * a caller has to pass its entries to save_trust_store for the change to last. Lookups go by keyId
 * and stop at the first match. For a signature check, active_public_key supplies the key text that
 * verify_manifest_signature takes.
 */
#include "runtime/trust_store.hpp"

#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "engine/json/json_writer.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/base64.hpp"
#include "signing/canonical.hpp"
#include "engine/json/json_file.hpp"
#include "platform/atomic_file.hpp"
#include "signing/seal.hpp"

namespace kx {

namespace {

// Gives an empty string for a non-object, a missing member or a non-string value, so callers can't
// tell these cases apart.
std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The writable twin of find_trust_entry. The pointer refers into the vector and is good only until
// entries are added or removed.
Json* find_mutable(std::vector<Json>& entries, std::string_view key_id) {
  for (auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto it = entry.find("keyId");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == key_id) return &entry;
  }
  return nullptr;
}

}  // namespace

std::filesystem::path trust_store_path() {
  std::filesystem::path home = home_folder().value_or("");
  return home / ".kestrel" / "trust-store.json";
}

std::string trust_entry_status(const Json& entry) {
  if (entry.is_object()) {
    auto it = entry.find("status");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return "active";
}

std::string utc_timestamp_now() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  // Before 1970 the remainder is negative, so a second is borrowed: -1 ns gives secs 0 and frac
  // -1, which becomes secs -1 and frac 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  // Picks the shortest group of three digits that loses nothing: 120000000 ns gives ".120",
  // 123456000 gives ".123456" and 5 gives ".000000005". A whole second gets no fraction.
  if (frac != 0) {
    if (frac % 1000000 == 0)
      out += fmt::format(".{:03}", frac / 1000000);
    else if (frac % 1000 == 0)
      out += fmt::format(".{:06}", frac / 1000);
    else
      out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

// Accepts base64 text with white space around it and derives the key id from the decoded bytes,
// never from what a caller claims. trust_add and parse_trust_store both rely on that id for their
// comparison.
std::expected<DecodedPublicKey, std::string> decode_public_key(std::string_view text) {
  auto bytes = base64_decode(trim_unicode_white_space(text));
  if (!bytes) return std::unexpected(std::string("public key: not valid base64"));
  // The length has to be settled before the point check, because libsodium reads exactly 32 bytes
  // from the pointer.
  if (bytes->size() != 32) return std::unexpected(std::string("public key: must be 32 bytes (Ed25519)"));
  // sodium_init may be called repeatedly; it returns 1 when the library is already set up, and
  // only a negative value is a failure.
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(bytes->data()) != 1)
    return std::unexpected(std::string("public key: not a valid Ed25519 key"));
  DecodedPublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  key.key_id = public_key_id(key.bytes);
  return key;
}

// One bad entry doesn't fail the load: it becomes a warning and is counted, and the rest are kept.
// Only broken JSON or a missing "keys" array is an error. The status isn't looked at, so revoked
// entries stay in the list.
std::expected<LoadedTrustStore, std::string> parse_trust_store(std::string_view text) {
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(fmt::format("invalid JSON: {}", parsed.error()));
  if (!parsed->is_object()) return std::unexpected(std::string("the \"keys\" array is missing"));
  auto keys = parsed->find("keys");
  if (keys == parsed->end() || !keys->is_array()) return std::unexpected(std::string("the \"keys\" array is missing"));
  LoadedTrustStore store;
  for (const auto& element : *keys) {
    std::string key_id = string_member(element, "keyId");
    std::optional<std::string> problem;
    // For a non-object, end() is just a placeholder; the test below checks is_object first and
    // never compares or dereferences it.
    auto pk = element.is_object() ? element.find("publicKey") : element.end();
    if (!element.is_object() || pk == element.end() || !pk->is_string()) {
      problem = fmt::format("entry '{}': publicKey missing", key_id);
    } else if (auto decoded = decode_public_key(pk->get_ref<const std::string&>()); !decoded) {
      problem = fmt::format("entry '{}': {}", key_id, decoded.error());
    } else if (decoded->key_id != key_id) {
      problem = fmt::format("entry '{}': the keyId does not match the public key (expected {})", key_id,
                            decoded->key_id);
    }
    if (problem) {
      store.warnings.push_back(fmt::format("{} — entry IGNORED", *problem));
      ++store.invalid_count;
    } else {
      store.entries.push_back(element);
    }
  }
  return store;
}

// Unlike the default runtime profile, a missing file is an error here, since without a store no
// key is authorised.
std::expected<LoadedTrustStore, std::string> load_trust_store(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return std::unexpected(
        fmt::format("trust store missing ({}): no key is authorised on this runtime", path.string()));
  auto text = read_text_file(path);
  if (!text) return std::unexpected(fmt::format("trust store unreadable ({}): {}", path.string(), text.error()));
  auto store = parse_trust_store(*text);
  if (!store) return std::unexpected(fmt::format("trust store not valid ({}): {}", path.string(), store.error()));
  return store;
}

std::expected<void, std::string> save_trust_store(const std::vector<Json>& entries,
                                                  const std::filesystem::path& path) {
  std::error_code ec;
  auto folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("creating folder {}: {}", folder.string(), ec.message()));
  }
  auto tmp = path;
  // Only the last extension is replaced, so trust-store.json becomes trust-store.json.tmp in the
  // same folder. Staying on one file system is what lets the rename below replace the old store in
  // a single step.
  tmp.replace_extension("json.tmp");
  Json doc = Json::object();
  doc["keys"] = Json::array();
  for (const auto& entry : entries) doc["keys"].push_back(entry);
  std::string text = json_dump_pretty(doc, "  ");
  std::FILE* file = std::fopen(tmp.c_str(), "wb");
  bool ok = file != nullptr;
  // errno is copied at once because later library calls may overwrite it.
  int err = errno;
  if (ok) {
    ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (!ok) err = errno;
    // Buffered data may reach the disk only on close, so a failed fclose counts as a failed write.
    // If fwrite had already failed, its error code is kept; the file is closed either way.
    if (std::fclose(file) != 0 && ok) {
      ok = false;
      err = errno;
    }
  }
  if (!ok) return std::unexpected(fmt::format("writing {}: {}", tmp.string(), std::generic_category().message(err)));
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // A separate error code keeps the rename failure in ec for the message below.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(fmt::format("writing the trust store ({}): {}", path.string(), ec.message()));
  }
  return {};
}

// All checks come before the push_back, so a refused call leaves the store unchanged. Adding an
// active key again succeeds with already_present set and keeps the stored owner and date, even if
// another owner is given now.
std::expected<TrustAddResult, std::string> trust_add(LoadedTrustStore& store, std::string_view public_key,
                                                     std::optional<std::string_view> declared_key_id,
                                                     std::string_view owner) {
  std::string_view trimmed_owner = trim_unicode_white_space(owner);
  if (trimmed_owner.empty()) return std::unexpected(std::string("owner required: say whose key this is (--owner)"));
  auto decoded = decode_public_key(public_key);
  if (!decoded) return std::unexpected(decoded.error());
  if (declared_key_id) {
    std::string_view declared = trim_unicode_white_space(*declared_key_id);
    // A blank declared id counts as not given.
    if (!declared.empty() && declared != decoded->key_id)
      return std::unexpected(fmt::format("the declared keyId ({}) does not match the public key ({}): entry refused",
                                         declared, decoded->key_id));
  }
  if (const Json* existing = find_trust_entry(store.entries, decoded->key_id)) {
    std::string status = trust_entry_status(*existing);
    if (status == "active") return TrustAddResult{true, decoded->key_id};
    // Every status other than "active" ends here, so adding a key can't undo a revocation.
    return std::unexpected(fmt::format(
        "key {} is present with status '{}': it is not reactivated. If that is really wanted, edit the trust "
        "store by hand.",
        decoded->key_id, status));
  }
  Json entry = Json::object();
  entry["keyId"] = decoded->key_id;
  entry["publicKey"] = std::string(trim_unicode_white_space(public_key));
  entry["owner"] = std::string(trimmed_owner);
  entry["status"] = "active";
  entry["addedAt"] = utc_timestamp_now();
  store.entries.push_back(std::move(entry));
  return TrustAddResult{false, decoded->key_id};
}

// The entry is marked rather than removed, which is what makes a later trust_add of the same key
// fail. True means the store changed and needs saving; false means the key was already revoked,
// and its first revokedAt is kept.
std::expected<bool, std::string> trust_revoke(LoadedTrustStore& store, std::string_view key_id) {
  Json* entry = find_mutable(store.entries, key_id);
  if (entry == nullptr) return std::unexpected(fmt::format("key '{}' is not in the trust store", key_id));
  auto status = entry->find("status");
  if (status != entry->end() && status->is_string() && status->get_ref<const std::string&>() == "revoked")
    return false;
  (*entry)["status"] = "revoked";
  (*entry)["revokedAt"] = utc_timestamp_now();
  return true;
}

const Json* find_trust_entry(const std::vector<Json>& entries, std::string_view key_id) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    auto it = entry.find("keyId");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == key_id) return &entry;
  }
  return nullptr;
}

// Gives no key for an unknown id or for any status but exactly "active", so callers needn't test
// for revocation themselves.
std::optional<std::string> active_public_key(const std::vector<Json>& entries, std::string_view key_id) {
  const Json* entry = find_trust_entry(entries, key_id);
  if (entry == nullptr || trust_entry_status(*entry) != "active") return std::nullopt;
  auto pk = entry->find("publicKey");
  if (pk == entry->end() || !pk->is_string()) return std::nullopt;
  return pk->get<std::string>();
}

// No value means the key is unknown; an empty string means the entry exists but has no owner text.
std::optional<std::string> trust_entry_owner(const std::vector<Json>& entries, std::string_view key_id) {
  const Json* entry = find_trust_entry(entries, key_id);
  if (entry == nullptr) return std::nullopt;
  return string_member(*entry, "owner");
}

// Answers only whether the signature fits the given key and doesn't consult the store or a status.
// Malformed keys and a failed libsodium start give false, the same result as a wrong signature.
bool verify_manifest_signature(const Json& manifest, std::string_view sig, std::string_view public_key) {
  auto bytes = base64_decode(public_key);
  if (!bytes || bytes->size() != 32) return false;
  if (sodium_init() < 0 || crypto_core_ed25519_is_valid_point(bytes->data()) != 1) return false;
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return verify_canonical_json(manifest, sig, key);
}

}  // namespace kx
