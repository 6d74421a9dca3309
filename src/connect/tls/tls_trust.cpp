#include "connect/tls/tls_trust.hpp"

#include <mutex>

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
  return override_file();
}

void tls_set_ca_file_override(std::string ca_file) {
  std::lock_guard lock(override_mutex());
  override_file() = std::move(ca_file);
}

}  // namespace kx
