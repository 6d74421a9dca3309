/*
 * Derives the id that identifies a delivery and checks a request body against its HMAC signature.
 * Both work on the body bytes as received, before any JSON parsing, because re-serialised text
 * would give another digest. Header lookups expect lower-case names.
 */
#include "connect/webhook/webhook_signature.hpp"

#include <array>
#include <optional>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "engine/text/hex_text.hpp"

namespace kx {
namespace {

// The pointer leads into the map and is null only when the header is absent; an empty value still
// counts as found.
const std::string* header(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace

std::string webhook_delivery_id(const std::map<std::string, std::string>& headers, std::string_view body) {
  for (const char* name : {"x-webhook-delivery", "x-delivery-id", "x-github-delivery", "x-shopify-webhook-id"}) {
    if (const std::string* value = header(headers, name)) return *value;
  }
  if (const std::string* stripe = header(headers, "x-stripe-signature")) {
    std::string_view rest = *stripe;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      // "t=1700,v1=ab" gives "t=1700". A piece with a space before the "t" does not match, and
      // with no match the body hash below is used.
      if (piece.size() >= 2 && piece.starts_with("t=")) return std::string(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Without an id header, equal bodies get the same id: 64 hex digits of their SHA-256.
  EVP_Digest(body.data(), body.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return bytes_to_hex_text(std::span<const std::uint8_t>(digest.data(), length));
}

bool webhook_sig_algo_supported(std::string_view sig_algo) { return sig_algo == "sha1" || sig_algo == "sha256"; }

bool verify_webhook_signature(std::string_view body, std::string_view secret, std::string_view header_value,
                              std::string_view sig_algo) {
  if (secret.empty()) return true;
  const std::size_t eq = header_value.find('=');
  // "sha256=ab12" leaves "ab12", and a value without "=" is taken whole. The prefix is not
  // compared with sig_algo.
  const std::string_view text = eq == std::string_view::npos ? header_value : header_value.substr(eq + 1);
  const auto given = hex_text_to_bytes(text);
  if (!given) return false;
  const EVP_MD* md = sig_algo == "sha1" ? EVP_sha1() : sig_algo == "sha256" ? EVP_sha256() : nullptr;
  // Demands the full digest, 20 bytes for sha1 or 32 for sha256, so a shortened signature fails
  // and the comparison below stays within both buffers.
  if (md == nullptr || given->size() != static_cast<std::size_t>(EVP_MD_get_size(md))) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  if (HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(body.data()),
           body.size(), mac.data(), &length) == nullptr ||
      length != given->size()) {
    return false;
  }
  // Takes the same time wherever the bytes differ, so timing does not show how much of a signature
  // matched.
  return CRYPTO_memcmp(mac.data(), given->data(), length) == 0;
}

}  // namespace kx
