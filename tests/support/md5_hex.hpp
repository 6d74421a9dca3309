// MD5 as lowercase hex straight from OpenSSL, for tests that check a digest computed
// by the code under test against an independent one.
#pragma once

#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace kx::test {

inline std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace kx::test
