// The signing-key vault and sealing commands: the key file's state, unlocking,
// locking, a new or imported key (the file is replaced and the vault unlocked
// with it), the seal of a plan with the unlocked key, and the public identity of
// the key file. Any thread; the vault guards its unlocked seed itself.
#pragma once

#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

// {"exists", "unlocked", "keyId", "publicKey"}
CommandReply vault_status();
// {"keyId", "publicKey"}, or the vault's error text.
CommandReply vault_unlock(std::string passphrase);
// Null.
CommandReply vault_lock();
// A fresh 32-byte seed from the system random source; {"keyId", "publicKey"}.
CommandReply vault_generate(std::string passphrase);
// The seed as standard base64; {"keyId", "publicKey"}.
CommandReply vault_import(std::string seed, std::string passphrase);
// {"manifest", "sig", "publicKey"}; "configurable variables: {}" when the
// meta's variable declarations do not read, or the seal's error text.
CommandReply artifact_seal(nlohmann::ordered_json plan, nlohmann::ordered_json meta);
// The check artifact_seal makes of the meta's variable declarations (each default
// is the value in force): null, or "configurable variables: {}". Run uses it too.
CommandReply artifact_variables_check(nlohmann::ordered_json meta);
// {"keyId", "publicKey"}, both null without a readable key file.
CommandReply artifact_signing_identity();

}  // namespace kx::cmd
