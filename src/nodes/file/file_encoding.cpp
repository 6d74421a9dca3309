/*
 * Maps a free-text encoding name to one of a few kinds, then converts between file bytes and UTF-8
 * text by that kind. Public functions normalise the name themselves before looking it up, so
 * callers may pass it as typed. Reading is strict for UTF-8 alone, while UTF-16 puts a replacement
 * character where units do not pair up. Writing puts "?" for a character the encoding lacks and
 * counts it.
 */
#include "nodes/file/file_encoding.hpp"

#include "engine/text/white_space_trim.hpp"
#include "engine/text/single_byte.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

enum class Kind { Utf8, Utf16, Utf16Le, Utf16Be, Ascii, Latin1, Cp1252, Unsupported };

// Expects a normalised name: "UTF-8" in capitals would come out as Unsupported. An empty name
// means UTF-8.
Kind encoding_kind(std::string_view n) {
  if (n.empty() || n == "utf8" || n == "utf-8") return Kind::Utf8;
  if (n == "utf-16") return Kind::Utf16;
  if (n == "utf-16le") return Kind::Utf16Le;
  if (n == "utf-16be") return Kind::Utf16Be;
  if (n == "ascii" || n == "us-ascii") return Kind::Ascii;
  if (n == "latin1" || n == "latin-1" || n == "iso-8859-1") return Kind::Latin1;
  if (n == "cp1252" || n == "windows-1252") return Kind::Cp1252;
  return Kind::Unsupported;
}

// A byte-order mark overrides the order asked for and is dropped; without one, `big_endian`
// stands. Only whole two-byte units are decoded, so an odd last byte is left out.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    const auto b1 = static_cast<std::uint8_t>(bytes[1]);
    if (b0 == 0xFE && b1 == 0xFF) {
      big_endian = true;
      bytes.remove_prefix(2);
    } else if (b0 == 0xFF && b1 == 0xFE) {
      big_endian = false;
      bytes.remove_prefix(2);
    }
  }
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto b = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    return big_endian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit_at(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
        // skips the low half, which would otherwise be decoded again as a lone surrogate.
        utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate reaching this point has no partner. Only this unit is replaced; the one after it
    // is still decoded by itself.
    utf8_append(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  return out;
}

// Writes the low byte first whatever the machine's own byte order.
void append_utf16le_unit(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

// " UTF_16LE " becomes "utf-16le". White space inside the name stays, so "utf 8" is not
// recognised.
std::string normalize_encoding_name(std::string_view name) {
  std::string out(trim_unicode_white_space(name));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

bool is_single_byte_encoding(std::string_view name) {
  const Kind k = encoding_kind(normalize_encoding_name(name));
  return k == Kind::Ascii || k == Kind::Latin1 || k == Kind::Cp1252;
}

bool is_utf8_encoding(std::string_view name) {
  return encoding_kind(normalize_encoding_name(name)) == Kind::Utf8;
}

// Code points up to 7F and from A0 to FF equal their byte; the others are searched for among bytes
// 80 to 9F, so U+20AC, the euro sign, gives 0x80.
std::optional<std::uint8_t> cp1252_encode_char(char32_t c) {
  if (c <= 0x7F || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  // Refused before the search, so the replacement character never matches a byte, whatever the
  // table gives for bytes without a character.
  if (c == kReplacementChar) return std::nullopt;
  for (unsigned b = 0x80; b <= 0x9F; ++b) {
    if (single_byte_code_point(static_cast<std::uint8_t>(b), "cp1252") == c) return static_cast<std::uint8_t>(b);
  }
  return std::nullopt;
}

std::string unsupported_encoding_error(std::string_view normalized_name) {
  return "unsupported encoding '" + std::string(normalized_name) +
         "' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)";
}

std::expected<std::string, std::string> decode_text(std::string_view bytes, std::string_view name) {
  const std::string norm = normalize_encoding_name(name);
  switch (encoding_kind(norm)) {
    case Kind::Utf8: {
      // The mark is removed before counting, so the byte number in the error is relative to the
      // text after it: EF BB BF 41 FF fails at byte 1. DocumentInput::next counts the same way and
      // uses the same message.
      if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
          ++pos;
          continue;
        }
        const Utf8Char ch = utf8_next(bytes, pos);
        if (!ch.valid) {
          return std::unexpected("the file is not valid UTF-8 (byte " + std::to_string(pos) +
                                 "): choose the right encoding in the panel");
        }
        pos += ch.length;
      }
      return std::string(bytes);
    }
    // Without a mark, plain "utf-16" is read as little-endian, the order in which encode_text
    // writes it.
    case Kind::Utf16:
    case Kind::Utf16Le:
      return decode_utf16(bytes, false);
    case Kind::Utf16Be:
      return decode_utf16(bytes, true);
    case Kind::Ascii:
    case Kind::Latin1:
    case Kind::Cp1252:
      return decode_single_byte(bytes, norm);
    case Kind::Unsupported:
      break;
  }
  return std::unexpected(unsupported_encoding_error(norm));
}

std::expected<EncodedText, std::string> encode_text_without_bom(std::string_view text, std::string_view name) {
  const std::string norm = normalize_encoding_name(name);
  const Kind kind = encoding_kind(norm);
  // Big-endian UTF-16 can be read but not written, so it is refused here along with unknown names.
  if (kind == Kind::Unsupported || kind == Kind::Utf16Be) return std::unexpected(unsupported_encoding_error(norm));
  EncodedText out;
  // UTF-8 text is copied as it stands, without a check, and `replaced` stays 0.
  if (kind == Kind::Utf8) {
    out.bytes = std::string(text);
    return out;
  }
  // An upper bound for valid text: one UTF-8 byte gives at most two bytes of UTF-16, or one byte
  // in the single-byte encodings.
  out.bytes.reserve(kind == Kind::Utf16 || kind == Kind::Utf16Le ? text.size() * 2 : text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char ch = utf8_next(text, pos);
    pos += ch.length;
    const char32_t c = ch.code;
    switch (kind) {
      case Kind::Utf16:
      case Kind::Utf16Le:
        if (c >= 0x10000) {
          // The reverse of the pairing in decode_utf16: for 0x1F600, v is 0xF600, whose top part
          // 0x3D gives D83D and whose low ten bits 0x200 give DE00.
          const char32_t v = c - 0x10000;
          append_utf16le_unit(out.bytes, 0xD800 + (v >> 10));
          append_utf16le_unit(out.bytes, 0xDC00 + (v & 0x3FF));
        } else {
          append_utf16le_unit(out.bytes, c);
        }
        continue;
      case Kind::Ascii:
        if (c <= 0x7F) {
          out.bytes.push_back(static_cast<char>(c));
          continue;
        }
        // `continue` goes on to the next character once this one is written; `break` only leaves
        // the switch and falls to the "?" below.
        break;
      case Kind::Latin1:
        if (c <= 0xFF) {
          out.bytes.push_back(static_cast<char>(c));
          continue;
        }
        break;
      case Kind::Cp1252:
        if (auto b = cp1252_encode_char(c)) {
          out.bytes.push_back(static_cast<char>(*b));
          continue;
        }
        break;
      default:
        break;
    }
    out.bytes.push_back('?');
    ++out.replaced;
  }
  return out;
}

std::expected<EncodedText, std::string> encode_text(std::string_view text, std::string_view name) {
  auto encoded = encode_text_without_bom(text, name);
  if (!encoded) return encoded;
  const std::string norm = normalize_encoding_name(name);
  // Empty text still gets the mark, giving a two-byte result. UTF-8 output gets none.
  if (norm == "utf-16" || norm == "utf-16le") encoded->bytes.insert(0, "\xFF\xFE");
  return encoded;
}

}  // namespace kx
