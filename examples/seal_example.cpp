// kestrel-example-seal: seals an example plan the way the designer does, with a
// signing key kept in the vault of the current HOME (created on first use), and
// writes the trust-store entry of that key for `kestrel-runner trust add`.
//   kestrel-example-seal <plan.json> <artifact.kvart> <trust-entry.json>
// The vault passphrase is taken from KX_EXAMPLE_PASSPHRASE (default "example").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/json/json_writer.hpp"
#include "engine/json/json_file.hpp"
#include "signing/seal.hpp"
#include "signing/vault.hpp"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "kestrel-example-seal: %s\n", text.c_str());
  return 1;
}

bool write_text(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: kestrel-example-seal <plan.json> <artifact.kvart> <trust-entry.json>");
  const char* env_pass = std::getenv("KX_EXAMPLE_PASSPHRASE");
  std::string passphrase = env_pass != nullptr && *env_pass != '\0' ? env_pass : "example";

  auto text = kx::read_text_file(argv[1]);
  if (!text) return fail(std::string("cannot read ") + argv[1] + ": " + text.error());
  auto plan = kx::parse_json_text(*text);
  if (!plan) return fail(std::string("invalid plan JSON: ") + plan.error());

  auto key_path = kx::signing_key_path();
  if (!kx::signing_key_status(key_path).exists) {
    auto made = kx::generate_signing_key(passphrase, key_path);
    if (!made) return fail("cannot create the signing key: " + made.error());
  }
  auto unlocked = kx::unlock_signing_key(passphrase, key_path);
  if (!unlocked) return fail("cannot unlock the signing key: " + unlocked.error());

  kx::Json meta = kx::Json::object();
  meta["planName"] = "csv-example";
  meta["logLevel"] = "normale";
  meta["requiredSecrets"] = kx::Json::array();
  auto sealed = kx::seal_artifact(*plan, meta);
  kx::lock_vault();
  if (!sealed) return fail("seal failed: " + sealed.error());

  kx::Json artifact = kx::artifact_file_json(kx::make_artifact_file(*sealed, *plan));
  if (!write_text(argv[2], kx::json_dump_pretty(artifact, "  ") + "\n"))
    return fail(std::string("cannot write ") + argv[2]);
  kx::Json entry = kx::Json::object();
  entry["keyId"] = unlocked->key_id;
  entry["publicKey"] = unlocked->public_key;
  entry["owner"] = "example";
  if (!write_text(argv[3], kx::json_dump_pretty(entry, "  ") + "\n"))
    return fail(std::string("cannot write ") + argv[3]);
  return 0;
}
