/*
 * Both digests share one helper that runs OpenSSL's one-shot EVP call and writes the bytes as
 * hexadecimal text.
 */
#include "connect/http/hex_digest.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "engine/text/hex_text.hpp"

namespace kx {
namespace {

std::string digest_hex(std::string_view bytes, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty string, which no real digest can be.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) return std::string();
  return bytes_to_hex_text(std::span<const std::uint8_t>(digest, length));
}

}  // namespace

std::string md5_hex(std::string_view bytes) { return digest_hex(bytes, EVP_md5()); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(bytes, EVP_sha256()); }

}  // namespace kx
