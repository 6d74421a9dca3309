#include "engine/text/single_byte.hpp"

#include <array>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Windows-1252 bytes 0x80..0x9F.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  //
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

enum class SingleByte { Ascii, Cp1252, Latin1 };

SingleByte single_byte_kind(std::string_view encoding) {
  if (encoding == "ascii" || encoding == "us-ascii") return SingleByte::Ascii;
  if (encoding == "windows-1252" || encoding == "cp1252") return SingleByte::Cp1252;
  return SingleByte::Latin1;
}

char32_t code_point(std::uint8_t byte, SingleByte kind) {
  switch (kind) {
    case SingleByte::Ascii:
      return byte < 0x80 ? byte : kReplacementChar;
    case SingleByte::Cp1252:
      return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
    case SingleByte::Latin1:
      break;
  }
  return byte;
}

}  // namespace

char32_t single_byte_code_point(std::uint8_t byte, std::string_view encoding) {
  return code_point(byte, single_byte_kind(encoding));
}

std::string decode_single_byte(std::span<const std::uint8_t> bytes, std::string_view encoding) {
  const SingleByte kind = single_byte_kind(encoding);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (std::uint8_t b : bytes) utf8_append(out, code_point(b, kind));
  return out;
}

std::string decode_single_byte(std::string_view bytes, std::string_view encoding) {
  return decode_single_byte(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), encoding);
}

}  // namespace kx
