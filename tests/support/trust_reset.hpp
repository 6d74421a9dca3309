// TrustReset: puts the process's CA trust back to the system's when a test that
// overrides it ends, also when it fails.
#pragma once

#include "connect/tls/tls_trust.hpp"

namespace kx::test {

struct TrustReset {
  ~TrustReset() { tls_set_ca_file_override(""); }
};

}  // namespace kx::test
