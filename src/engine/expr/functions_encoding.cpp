/*
 * Turns the first argument into text and encodes, decodes, hashes or masks its bytes. The
 * functions hold no state between calls, and a missing or null argument is read as empty text.
 * Both decoders build the raw bytes first and hand them out only if they are valid UTF-8,
 * otherwise the answer is Null. Base64 encoding and decoding share one alphabet, where the
 * position of a character is its 6-bit value.
 */
#include "engine/expr/functions_encoding.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/expr/functions.hpp"
#include "engine/text/char_filters.hpp"
#include "engine/text/hex_text.hpp"
#include "engine/text/percent_encoding.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fill character '=' is not in the alphabet and would give -1, so the decoder has to deal with
// it before calling this.
int base64_value(char c) {
  const std::size_t at = kBase64.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Strict, canonical standard Base64: length a multiple of 4, "=" only as the
// final fill, unused bits of the last character zero.
std::optional<std::string> base64_decode_strict(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int fill = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      if (c == '=') {
        // Fill may stand only in the third or fourth place of the last group, since one byte
        // already needs two characters.
        if (!last || k < 2) return std::nullopt;
        ++fill;
        v[k] = 0;
        continue;
      }
      if (fill > 0) return std::nullopt;  // data after a fill character
      v[k] = base64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, the first character highest, which are then cut into three
    // bytes.
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // With two fills only the top byte is data. "QQ==" gives 0x410000, the letter A; "QR==" gives
    // 0x411000, and its stray bit makes the text invalid, so each byte sequence has a single
    // accepted spelling.
    if (fill == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (fill == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 16));
    if (fill < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (fill < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

// The buffer has OpenSSL's largest digest size, and length reports how much of it was filled: 20
// bytes for SHA-1, hence 40 hexadecimal characters.
Value digest_hex(std::span<Value> args, const EVP_MD* md) {
  const std::string text = arg_text(arg(args, 0));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr) != 1) return Null{};
  return bytes_to_hex_text(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

Value fn_url_encode(std::span<Value> args) { return percent_encode(arg_text(arg(args, 0))); }

Value fn_url_decode(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hexadecimal digits after it is copied as it stands, and so is '+'. "%41"
    // becomes 4 * 16 + 1 = 65, the letter A. Decoded output is not read again, so "%2541" yields
    // "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  if (!utf8_is_valid(out)) return Null{};
  return out;
}

Value fn_base64_encode(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    // The casts to unsigned char keep bytes of 128 and above from being sign-extended into the
    // neighbouring bits.
    const std::uint32_t bits = (static_cast<unsigned char>(text[i]) << 16) |
                               (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
    out.push_back(kBase64[bits >> 18]);
    out.push_back(kBase64[(bits >> 12) & 63]);
    out.push_back(kBase64[(bits >> 6) & 63]);
    out.push_back(kBase64[bits & 63]);
  }
  const std::size_t left = text.size() - i;
  // One or two bytes are left over. They are placed at the top of the 24 bits with zeros below, so
  // "A" becomes "QQ==" and "AB" becomes "QUI=".
  if (left > 0) {
    std::uint32_t bits = static_cast<unsigned char>(text[i]) << 16;
    if (left == 2) bits |= static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kBase64[bits >> 18]);
    out.push_back(kBase64[(bits >> 12) & 63]);
    out.push_back(left == 2 ? kBase64[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Value fn_base64_decode(std::span<Value> args) {
  auto bytes = base64_decode_strict(arg_text(arg(args, 0)));
  // Correct Base64 of bytes that are not text also gives Null: "/w==" decodes to the single byte
  // 0xFF, which is not valid UTF-8.
  if (!bytes || !utf8_is_valid(*bytes)) return Null{};
  return std::move(*bytes);
}

Value fn_hash_sha1(std::span<Value> args) { return digest_hex(args, EVP_sha1()); }
Value fn_hash_sha256(std::span<Value> args) { return digest_hex(args, EVP_sha256()); }
Value fn_hash_sha512(std::span<Value> args) { return digest_hex(args, EVP_sha512()); }

Value fn_mask_card(std::span<Value> args) {
  const std::string digits = keep_ascii_digits(arg_text(arg(args, 0)));
  // This check also keeps the subtraction below from wrapping around. Spaces and dashes are
  // already gone, so 16 digits in groups give 12 stars and the last four digits.
  if (digits.size() < 4) return Null{};
  return std::string(digits.size() - 4, '*') + digits.substr(digits.size() - 4);
}

Value fn_mask_email(std::span<Value> args) {
  const std::string text = arg_text(arg(args, 0));
  const std::size_t at = text.find('@');
  // Text without '@', or with nothing before it, gives Null, so local has at least one character
  // to read below.
  if (at == std::string::npos || at == 0) return Null{};
  const std::string_view local = std::string_view(text).substr(0, at);
  // The length of the whole first character is taken, so a multi-byte letter is not cut in half.
  const std::size_t first = utf8_next(local, 0).length;
  std::string out(local.substr(0, first));
  out.append(local.size() - 1, '*');
  out.append(text, at);
  return out;
}

}  // namespace kx
