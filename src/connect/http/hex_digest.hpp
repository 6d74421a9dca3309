// Hexadecimal digests of texts (MD5 for HTTP Digest answers, SHA-256 for cache
// keys that must not hold a secret). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// Lowercase hexadecimal MD5 / SHA-256 of the bytes.
std::string md5_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace kx
