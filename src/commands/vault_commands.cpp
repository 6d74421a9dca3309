/*
 * Turns each vault and sealing call into a command reply: a failure passes its error text on
 * unchanged, a success becomes JSON, and a command with nothing to tell answers null. Sealing and
 * the separate variables check are handed the same check function, so both judge a meta's
 * declarations by one rule.
 */
#include "commands/vault_commands.hpp"

#include "engine/expr/variable_checks.hpp"
#include "signing/seal.hpp"
#include "signing/vault.hpp"

namespace kx::cmd {

namespace {

// Shared by unlock, generate and import, which keeps their success and error replies in one form.
CommandReply key_info_reply(const std::expected<KeyInfo, std::string>& info) {
  if (!info) return std::unexpected(info.error());
  return key_info_json(*info);
}

// Only whether the declarations read matters here, so the parsed result is dropped.
std::expected<void, std::string> check_manifest_variables(const Json& meta) {
  auto declared = parse_manifest_variables(meta);
  if (!declared) return std::unexpected(declared.error());
  return {};
}

}  // namespace

CommandReply vault_status() {
  return vault_status_json(signing_key_status());
}

CommandReply vault_unlock(std::string passphrase) {
  return key_info_reply(unlock_signing_key(passphrase));
}

CommandReply vault_lock() {
  lock_vault();
  return Json(nullptr);
}

CommandReply vault_generate(std::string passphrase) {
  return key_info_reply(generate_signing_key(passphrase));
}

CommandReply vault_import(std::string seed, std::string passphrase) {
  return key_info_reply(import_signing_key(seed, passphrase));
}

CommandReply artifact_seal(Json plan, Json meta) {
  auto sealed = check_variables_and_seal(plan, meta, check_manifest_variables);
  if (!sealed) return std::unexpected(sealed.error());
  return seal_result_json(*sealed);
}

CommandReply artifact_variables_check(nlohmann::ordered_json meta) {
  if (auto checked = check_meta_variables(meta, check_manifest_variables); !checked)
    return std::unexpected(checked.error());
  return Json(nullptr);
}

CommandReply artifact_signing_identity() {
  return key_info_json(signing_identity());
}

}  // namespace kx::cmd
