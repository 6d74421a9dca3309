/*
 * Pure ASCII text takes a bytewise path without ICU. Other text is split by utf8_next into valid
 * runs, which ICU maps, and ill-formed bytes, which are copied between them in their original
 * order.
 */
#include "engine/text/case_mapping.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

// Appends to `out`. The whole run goes to ICU at once because some mappings depend on neighbouring
// letters, such as the Greek final sigma. The empty locale selects the language-neutral rules.
void map_valid_run(std::string_view run, bool upper, std::string& out) {
  if (run.empty()) return;
  icu::StringByteSink<std::string> sink(&out);
  const icu::StringPiece piece(run.data(), static_cast<int32_t>(run.size()));
  UErrorCode status = U_ZERO_ERROR;
  const std::size_t before = out.size();
  if (upper) {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) {
    // Drops anything ICU wrote before failing, so the run appears once, unmapped.
    out.resize(before);
    out.append(run);
  }
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // Tests the top bit of all eight bytes at once; it is set exactly in bytes of 0x80 and above.
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// ASCII text maps byte by byte; short results stay in the string's own storage.
std::string map_ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  const char from = upper ? 'a' : 'A';
  const int shift = upper ? 'A' - 'a' : 'a' - 'A';
  for (char& c : out) {
    // The unsigned cast turns characters below `from` into large numbers, so one comparison checks
    // both ends: for 'A', '@' gives 255 and '[' gives 26, and both are left alone.
    if (static_cast<unsigned char>(c - from) < 26) c = static_cast<char>(c + shift);
  }
  return out;
}

std::string map_case(std::string_view text, bool upper) {
  if (is_ascii(text)) return map_ascii_case(text, upper);
  std::string out;
  out.reserve(text.size() + 8);
  // Valid runs go through ICU; ill-formed bytes are kept as they are.
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = utf8_next(text, pos);
    if (!ch.valid) {
      // Flush the run before copying the bad bytes, or the output order would change.
      map_valid_run(text.substr(run_start, pos - run_start), upper, out);
      out.append(text.substr(pos, ch.length));
      run_start = pos + ch.length;
    }
    pos += ch.length;
  }
  // The last run has no ill-formed byte after it to flush it.
  map_valid_run(text.substr(run_start), upper, out);
  return out;
}

}  // namespace

std::string text_to_upper(std::string_view text) { return map_case(text, true); }
std::string text_to_lower(std::string_view text) { return map_case(text, false); }

}  // namespace kx
