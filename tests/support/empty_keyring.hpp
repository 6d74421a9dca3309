// Installs an empty in-memory keyring for the life of the object, then puts the
// previous one back (also when a test returns early on a failed assertion).
#pragma once

#include <memory>

#include "platform/credential_store.hpp"

namespace kx::test {

struct EmptyKeyring {
  std::shared_ptr<CredentialStore> previous = set_process_credential_store(std::make_shared<MemoryCredentialStore>());
  ~EmptyKeyring() { set_process_credential_store(previous); }
  EmptyKeyring() = default;
  EmptyKeyring(const EmptyKeyring&) = delete;
  EmptyKeyring& operator=(const EmptyKeyring&) = delete;
};

}  // namespace kx::test
