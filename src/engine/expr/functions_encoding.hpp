// Encoding, digest and mask functions of the built-in library: percent and Base64
// encoding, SHA digests in lower-case hexadecimal, card and e-mail masks. Texts are
// processed as their UTF-8 bytes. Safe from any thread.
#pragma once

#include <span>

#include "engine/values/value.hpp"

namespace kx {

Value fn_url_encode(std::span<Value> args);
Value fn_url_decode(std::span<Value> args);
Value fn_base64_encode(std::span<Value> args);
Value fn_base64_decode(std::span<Value> args);
Value fn_hash_sha1(std::span<Value> args);
Value fn_hash_sha256(std::span<Value> args);
Value fn_hash_sha512(std::span<Value> args);
Value fn_mask_card(std::span<Value> args);
Value fn_mask_email(std::span<Value> args);

}  // namespace kx
