/*
 * Holds the process-wide CA file setting behind a mutex and finds OpenSSL's default bundle path.
 */
#include "connect/tls/tls_trust.hpp"

#include <cstdlib>
#include <mutex>

#include <openssl/x509.h>

namespace kx {
namespace {

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}

std::string& override_file() {
  static std::string file;
  return file;
}

}  // namespace

std::string tls_ca_file_override() {
  std::lock_guard lock(override_mutex());
  // The copy is made before the lock is released, so a concurrent set cannot change it.
  return override_file();
}

std::string tls_system_ca_file() {
  // A variable set to an empty text counts as unset.
  if (const char* file = std::getenv(X509_get_default_cert_file_env()); file != nullptr && *file != '\0')
    return file;
  return X509_get_default_cert_file();
}

void tls_set_ca_file_override(std::string ca_file) {
  std::lock_guard lock(override_mutex());
  override_file() = std::move(ca_file);
}

}  // namespace kx
