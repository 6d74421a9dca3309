// LineReader: one open file read line by line in a given encoding. UTF-8 and the
// single-byte encodings are streamed through a 1 MiB buffer (one line beyond it in
// memory at a time); any other encoding is decoded whole first. Lines come without their
// line ends. One reader belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

enum class LineMode : std::uint8_t { StreamUtf8, StreamSingleByte, InMemory };

class LineReader {
 public:
  LineReader() = default;
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  int fd = -1;
  std::string encoding;  // normalised
  LineMode mode = LineMode::StreamUtf8;
  std::vector<char> buffer;  // the streamed modes' read buffer
  std::size_t buffer_pos = 0;
  std::size_t buffer_len = 0;
  bool at_eof = false;
  std::vector<std::string> lines;  // the in-memory mode's decoded lines
  std::uint64_t handed_out = 0;    // lines read so far, failed ones included
  std::string raw;                 // the line handed out when it is not a view of `buffer`
  // UTF-8 mode: the buffer's bytes before `valid_end` are known to be valid UTF-8,
  // checked many lines at a time; after a failed check (`check_failed`) each line
  // of the buffer is checked alone, so an error names its line.
  std::size_t valid_end = 0;
  bool check_failed = false;
};

// Makes the first `len` bytes of the reader's buffer the bytes to read next.
void reset_line_buffer(LineReader& reader, std::size_t len);

// A stream reader's buffer starts small, so the first lines come at once, and
// grows while reads fill it.
inline constexpr std::size_t kLineReadFirstBytes = 64 * 1024;
inline constexpr std::size_t kLineReadBufferSize = 1024 * 1024;

// Fails with "Cannot open '{}': {}", "Read error on '{}': {}" or a decoding error.
std::expected<LineReader, std::string> open_line_reader(const std::string& path, std::string_view encoding);

// Puts the next line into `line`: true for a line, false at the end of the file.
// A line that is not valid UTF-8 in UTF-8 mode fails with
// "line {} is not valid UTF-8: choose the right encoding in the panel"; the reader
// can go on with the next line afterwards.
std::expected<bool, std::string> next_line(LineReader& reader, std::string& line);

// As next_line, with the line as a view into the reader, valid until its next call.
std::expected<bool, std::string> next_line_view(LineReader& reader, std::string_view& line);

}  // namespace kx
