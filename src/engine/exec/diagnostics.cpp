#include "engine/exec/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/secrets/secret_store.hpp"

namespace kx {

void diag_line(std::string_view line) {
  std::string masked = mask_secret_values(line);
  const char* p = masked.data();
  std::size_t left = masked.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kx
