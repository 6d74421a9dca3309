#include "engine/text/case_mapping.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "engine/text/utf8.hpp"

namespace kx {
namespace {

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
    out.resize(before);
    out.append(run);
  }
}

std::string map_case(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size() + 8);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out.push_back(c);
    }
    return out;
  }
  // Valid runs go through ICU; ill-formed bytes are kept as they are.
  std::size_t run_start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = utf8_next(text, pos);
    if (!ch.valid) {
      map_valid_run(text.substr(run_start, pos - run_start), upper, out);
      out.append(text.substr(pos, ch.length));
      run_start = pos + ch.length;
    }
    pos += ch.length;
  }
  map_valid_run(text.substr(run_start), upper, out);
  return out;
}

}  // namespace

std::string text_to_upper(std::string_view text) { return map_case(text, true); }
std::string text_to_lower(std::string_view text) { return map_case(text, false); }

}  // namespace kx
