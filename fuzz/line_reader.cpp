// The line reader in its two ways of working: a file in a streamed encoding
// (the first byte picks UTF-8 or a single-byte encoding) gives the same lines, and
// the same failing lines, as the same text written as UTF-16, which is decoded
// whole. Long inputs cross the read buffer's boundary.
#include <string>
#include <vector>

#include "nodes/file/file_encoding.hpp"
#include "nodes/file/line_reader.hpp"
#include "fuzz_support.hpp"

namespace kx {
namespace {

struct Lines {
  std::vector<std::string> lines;  // a failed line as "!"
  bool failed = false;
};

Lines read_lines(const std::string& path, std::string_view encoding) {
  Lines out;
  auto reader = open_line_reader(path, encoding);
  KX_FUZZ_CHECK(reader.has_value(), "the file opens");
  std::string line;
  for (;;) {
    const auto got = next_line(*reader, line);
    if (!got) {
      out.failed = true;
      out.lines.push_back("!");
      continue;
    }
    if (!*got) break;
    out.lines.push_back(line);
  }
  return out;
}

}  // namespace
}  // namespace kx

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  static const char* const kStreamed[] = {"utf-8", "latin1", "windows-1252", "ascii"};
  std::string_view in = fuzz::as_text(data, size);
  const char* encoding = kStreamed[fuzz::take_byte(in) % std::size(kStreamed)];
  const Lines streamed = read_lines(fuzz::scratch_file(in, ".txt"), encoding);
  // A UTF-8 mark in front of the first line is passed over in every streamed encoding
  // (UTF-8 decoding passes over it itself).
  std::string_view body = in;
  if (!is_utf8_encoding(encoding) && body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const auto text = decode_text(body, encoding);
  if (!text) {
    KX_FUZZ_CHECK(streamed.failed, "text that does not decode fails on some line");
    return 0;
  }
  KX_FUZZ_CHECK(!streamed.failed, "text that decodes reads without failure");
  const auto utf16 = encode_text(*text, "utf-16");
  KX_FUZZ_CHECK(utf16.has_value() && utf16->replaced == 0, "any text can be written as UTF-16");
  const Lines whole = read_lines(fuzz::scratch_file(utf16->bytes, ".txt"), "utf-16");
  KX_FUZZ_CHECK(whole.lines.size() == streamed.lines.size(), "the same number of lines either way");
  for (std::size_t i = 0; i < whole.lines.size(); ++i)
    KX_FUZZ_CHECK(whole.lines[i] == streamed.lines[i], "line " + std::to_string(i + 1) + " is the same either way");
  return 0;
}
