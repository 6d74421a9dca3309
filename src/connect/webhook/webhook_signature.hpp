// The delivery id under which a webhook server recognises a repeated delivery, and
// the HMAC signature check of a request body. Pure functions; safe from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kx {

// The first present of x-webhook-delivery, x-delivery-id, x-github-delivery and
// x-shopify-webhook-id (its value unchanged, also when empty); else the first
// comma-separated piece of x-stripe-signature that begins with "t=" (the whole
// piece); else the SHA-256 of the body as 64 lower-case hexadecimal digits.
// `headers` has lower-case names.
std::string webhook_delivery_id(const std::map<std::string, std::string>& headers, std::string_view body);

// True for the two signature algorithms a subscription may name: "sha1" and
// "sha256", exactly.
bool webhook_sig_algo_supported(std::string_view sig_algo);

// True when `header_value` carries the HMAC of `body` under `secret`: the part
// after its first "=" (or the whole value) in hexadecimal, either case, of exactly
// the digest's length, compared in constant time. An empty secret gives true; an
// unsupported algorithm, a malformed value or a wrong digest false.
bool verify_webhook_signature(std::string_view body, std::string_view secret, std::string_view header_value,
                              std::string_view sig_algo);

}  // namespace kx
