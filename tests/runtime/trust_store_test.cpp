/*
 * Covers the trust store from parsing and loading through adding, revoking and saving keys to
 * checking a manifest signature against a key. Bad entries in a well-formed store become warnings,
 * while a missing or malformed store is an error. The add and revoke steps share one in-memory
 * store, so their order matters. Keys come from TestKey, whose fixed seed makes ids and signatures
 * repeatable.
 */
#include "runtime/trust_store.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "runtime_test_util.hpp"
#include "signing/canonical.hpp"

namespace kx {
namespace trust_store_test {

using runtime_test::TempFolder;
using runtime_test::TestKey;

TEST(TrustStore, ValidAndInvalidEntriesLoadWithWarnings) {
  TestKey key;
  Json upper = key.trust_entry("B");
  std::string upper_id = key.key_id;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["keyId"] = upper_id;
  // One good entry is followed by four bad ones: an id in the wrong case, no public key, a key
  // that decodes to 3 bytes, and a number in place of an object. The warnings keep this order, and
  // the number is reported with an empty id.
  Json doc = runtime_test::trust_store_json(
      {key.trust_entry("A"), upper, Json{{"keyId", "k2"}}, Json{{"keyId", "k3"}, {"publicKey", "AAAA"}}, Json(5)});
  auto store = parse_trust_store(json_dump(doc));
  ASSERT_TRUE(store) << store.error();
  ASSERT_EQ(store->entries.size(), 1u);
  EXPECT_EQ(store->entries[0]["owner"], "A");
  EXPECT_EQ(store->invalid_count, 4u);
  EXPECT_EQ(store->warnings,
            (std::vector<std::string>{
                "entry '" + upper_id + "': the keyId does not match the public key (expected " + key.key_id +
                    ") — entry IGNORED",
                "entry 'k2': publicKey missing — entry IGNORED",
                "entry 'k3': public key: must be 32 bytes (Ed25519) — entry IGNORED",
                "entry '': publicKey missing — entry IGNORED"}));
}

// The steps reuse one path, each write replacing the content before it, so the missing-file case
// has to come first.
TEST(TrustStore, LoadFailures) {
  TempFolder temp;
  auto path = temp.path / "trust-store.json";
  EXPECT_EQ(load_trust_store(path).error(),
            "trust store missing (" + path.string() + "): no key is authorised on this runtime");
  runtime_test::write_file(path, R"({"keys": {}})");
  EXPECT_EQ(load_trust_store(path).error(),
            "trust store not valid (" + path.string() + "): the \"keys\" array is missing");
  // A lone 0xE9 byte is not valid UTF-8, so this fails as unreadable before the JSON is judged.
  runtime_test::write_file(path, "{\"keys\":[\"\xe9\"]}");
  EXPECT_TRUE(load_trust_store(path).error().starts_with("trust store unreadable (" + path.string() + "): "));
  runtime_test::write_file(path, "[");
  EXPECT_TRUE(load_trust_store(path).error().starts_with("trust store not valid (" + path.string() +
                                                         "): invalid JSON: "));
}

TEST(TrustStore, AddRulesAndKeyIds) {
  TestKey key;
  // A different seed byte gives a well-formed id that belongs to another key.
  TestKey other(9);
  LoadedTrustStore store;
  // These four refused calls must leave the store empty, otherwise the entry count checked after
  // the later adds would be wrong.
  EXPECT_EQ(trust_add(store, key.public_b64, std::nullopt, " \t").error(),
            "owner required: say whose key this is (--owner)");
  EXPECT_EQ(trust_add(store, "AAAA", std::nullopt, "A").error(), "public key: must be 32 bytes (Ed25519)");
  EXPECT_EQ(trust_add(store, "not base64!", std::nullopt, "A").error(), "public key: not valid base64");
  EXPECT_EQ(trust_add(store, key.public_b64, std::string_view(other.key_id), "A").error(),
            "the declared keyId (" + other.key_id + ") does not match the public key (" + key.key_id +
                "): entry refused");
  // Blanks around the key and owner are trimmed, and a blank declared id counts as none given.
  auto added = trust_add(store, " " + key.public_b64 + "\n", std::string_view("   "), " Ann ");
  ASSERT_TRUE(added) << added.error();
  EXPECT_FALSE(added->already_present);
  EXPECT_EQ(added->key_id, key.key_id);
  // This reference points into the entries vector, so it is read before the next trust_add, which
  // might reallocate.
  const Json& entry = store.entries.at(0);
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"keyId", "publicKey", "owner", "status", "addedAt"}));
  EXPECT_EQ(entry["publicKey"], key.public_b64);
  EXPECT_EQ(entry["owner"], "Ann");
  EXPECT_TRUE(entry["addedAt"].get<std::string>().ends_with("+00:00"));

  // Adding a known key succeeds without a second entry and keeps the first owner: the last check
  // of this test still finds "Ann", not "B".
  auto again = trust_add(store, key.public_b64, std::nullopt, "B");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_present);
  EXPECT_EQ(store.entries.size(), 1u);

  EXPECT_EQ(trust_revoke(store, "ed25519:nope").error(), "key 'ed25519:nope' is not in the trust store");
  EXPECT_EQ(trust_revoke(store, key.key_id), true);
  EXPECT_EQ(store.entries[0]["status"], "revoked");
  EXPECT_TRUE(store.entries[0].contains("revokedAt"));
  // Revoking has three outcomes: an error for an unknown id, true when the status changes, and
  // false when the key was already revoked. The entry stays in the store, so its owner can still
  // be looked up.
  EXPECT_EQ(trust_revoke(store, key.key_id), false);
  EXPECT_FALSE(active_public_key(store.entries, key.key_id));
  EXPECT_EQ(trust_entry_owner(store.entries, key.key_id), "Ann");
}

TEST(TrustStore, EntryWithoutStatusIsActiveAndFirstEntryWins) {
  TestKey key;
  Json first = key.trust_entry("First");
  Json second = key.trust_entry("Second");
  std::vector<Json> entries{first, second};
  EXPECT_EQ(active_public_key(entries, key.key_id), key.public_b64);
  EXPECT_EQ(trust_entry_owner(entries, key.key_id), "First");
  // A status other than active blocks the key even though the second entry for the same id has no
  // status. The lookup stops at the first match and does not fall through.
  entries[0]["status"] = "suspended";
  EXPECT_FALSE(active_public_key(entries, key.key_id));
}

TEST(TrustStore, SaveReplacesThroughJsonTmpAndKeepsOtherMembers) {
  TempFolder temp;
  TestKey key;
  Json entry = key.trust_entry("A");
  entry["note"] = "kept";
  // The folder "deep" does not exist yet, so saving has to create it.
  auto path = temp.path / "deep" / "store";
  ASSERT_TRUE(save_trust_store({entry}, path));
  EXPECT_FALSE(std::filesystem::exists(temp.path / "deep" / "store.json.tmp"));
  auto loaded = load_trust_store(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries.at(0)["note"], "kept");
  // The file is compared byte for byte, which fixes the two-space indent and the member order as
  // well as the content.
  EXPECT_EQ(runtime_test::read_file(path), json_dump_pretty(Json{{"keys", Json::array({entry})}}, "  "));
}

TEST(TrustStore, ManifestSignature) {
  TestKey key;
  Json manifest = Json{{"planHash", "sha256:00"}, {"keyId", key.key_id}};
  std::string sig = sign_canonical_json(manifest, key.key);
  EXPECT_TRUE(verify_manifest_signature(manifest, sig, key.public_b64));
  // An Ed25519 signature is 64 bytes, which is 88 base64 characters with two padding signs, so
  // cutting at the first '=' leaves 86. The signature bits are unchanged, yet the text is refused.
  std::string unpadded = sig.substr(0, sig.find('='));
  ASSERT_EQ(unpadded.size(), 86u);
  EXPECT_FALSE(verify_manifest_signature(manifest, unpadded, key.public_b64));
  // Unlike trust_add, verification does not trim the key text.
  EXPECT_FALSE(verify_manifest_signature(manifest, sig, " " + key.public_b64));
  Json changed = manifest;
  changed["planHash"] = "sha256:01";
  EXPECT_FALSE(verify_manifest_signature(changed, sig, key.public_b64));
}

}  // namespace
}  // namespace kx
