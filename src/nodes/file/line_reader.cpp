#include "nodes/file/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "nodes/file/file_encoding.hpp"
#include "engine/text/single_byte.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace {

std::string system_error_text(int err) { return std::strerror(err); }

// A line without its end: every CR and LF at its end, in every encoding.
std::string_view without_line_end(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

// Reads all of `fd`; the error text when a read fails.
std::expected<std::string, std::string> read_all(int fd) {
  std::string data;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (n == 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  return data;
}

// Fills the buffer; false at the end of the file. A buffer the last read filled
// grows, up to kLineReadBufferSize.
std::expected<bool, std::string> refill(LineReader& r) {
  if (r.at_eof) return false;
  if (r.buffer_len == r.buffer.size() && r.buffer.size() < kLineReadBufferSize) {
    r.buffer.resize(std::min(r.buffer.size() * 2, kLineReadBufferSize));
  }
  while (true) {
    const ssize_t n = ::read(r.fd, r.buffer.data(), r.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Read error: " + system_error_text(errno));
    }
    reset_line_buffer(r, static_cast<std::size_t>(n));
    if (n == 0) r.at_eof = true;
    return n > 0;
  }
}

// Whether the buffer up to `line_end` (the end of a line starting at buffer_pos) is
// valid UTF-8, checking all whole lines left in the buffer at once when not known
// yet. False leaves the line to be checked alone. Lines are cut at an ASCII byte,
// so the bytes of many lines are valid exactly when each line is.
bool checked_ahead(LineReader& r, std::size_t line_end) {
  if (line_end <= r.valid_end) return true;
  if (r.check_failed) return false;
  const char* from = r.buffer.data() + r.buffer_pos;
  const void* last = ::memrchr(from, '\n', r.buffer_len - r.buffer_pos);  // found: the line ends in one
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(last) - r.buffer.data()) + 1;
  if (!utf8_is_valid(std::string_view(from, end - r.buffer_pos))) {
    r.check_failed = true;
    return false;
  }
  r.valid_end = end;
  return true;
}

}  // namespace

LineReader::LineReader(LineReader&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      encoding(std::move(other.encoding)),
      mode(other.mode),
      buffer(std::move(other.buffer)),
      buffer_pos(other.buffer_pos),
      buffer_len(other.buffer_len),
      at_eof(other.at_eof),
      lines(std::move(other.lines)),
      handed_out(other.handed_out),
      raw(std::move(other.raw)),
      valid_end(other.valid_end),
      check_failed(other.check_failed) {}

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    encoding = std::move(other.encoding);
    mode = other.mode;
    buffer = std::move(other.buffer);
    buffer_pos = other.buffer_pos;
    buffer_len = other.buffer_len;
    at_eof = other.at_eof;
    lines = std::move(other.lines);
    handed_out = other.handed_out;
    raw = std::move(other.raw);
    valid_end = other.valid_end;
    check_failed = other.check_failed;
  }
  return *this;
}

LineReader::~LineReader() {
  if (fd >= 0) ::close(fd);
}

void reset_line_buffer(LineReader& r, std::size_t len) {
  r.buffer_pos = 0;
  r.buffer_len = len;
  r.valid_end = 0;
  r.check_failed = false;
}

std::expected<LineReader, std::string> open_line_reader(const std::string& path, std::string_view encoding) {
  LineReader r;
  r.encoding = normalize_encoding_name(encoding);
  r.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) return std::unexpected("Cannot open '" + path + "': " + system_error_text(errno));
  if (is_utf8_encoding(r.encoding) || is_single_byte_encoding(r.encoding)) {
    r.mode = is_utf8_encoding(r.encoding) ? LineMode::StreamUtf8 : LineMode::StreamSingleByte;
    r.buffer.resize(kLineReadFirstBytes);
    return r;
  }
  r.mode = LineMode::InMemory;
  auto data = read_all(r.fd);
  ::close(std::exchange(r.fd, -1));
  if (!data) return std::unexpected("Read error on '" + path + "': " + data.error());
  auto text = decode_text(*data, r.encoding);
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    r.lines.emplace_back(without_line_end(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Handed out from the front: keep them reversed so each line is popped.
  std::vector<std::string> reversed(std::make_move_iterator(r.lines.rbegin()), std::make_move_iterator(r.lines.rend()));
  r.lines = std::move(reversed);
  return r;
}

std::expected<bool, std::string> next_line_view(LineReader& r, std::string_view& line) {
  if (r.mode == LineMode::InMemory) {
    if (r.lines.empty()) return false;
    r.raw = std::move(r.lines.back());
    r.lines.pop_back();
    ++r.handed_out;
    line = r.raw;
    return true;
  }
  std::string_view text;
  bool known_valid = false;  // the line lies in the part of the buffer checked already
  if (r.buffer_pos == r.buffer_len) {
    auto more = refill(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) return false;
  }
  const char* start = r.buffer.data() + r.buffer_pos;
  const std::size_t avail = r.buffer_len - r.buffer_pos;
  if (const void* nl = std::memchr(start, '\n', avail)) {
    // The whole line is in the buffer: hand out a view of it.
    const std::size_t take = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
    text = std::string_view(start, take);
    if (r.mode == LineMode::StreamUtf8) known_valid = checked_ahead(r, r.buffer_pos + take);
    r.buffer_pos += take;
  } else {
    // The line goes on past the buffer: gather it in `raw`.
    std::string& raw = r.raw;
    raw.assign(start, avail);
    r.buffer_pos = r.buffer_len;
    while (true) {
      auto more = refill(r);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const char* piece = r.buffer.data();
      const void* end = std::memchr(piece, '\n', r.buffer_len);
      const std::size_t take = end ? static_cast<std::size_t>(static_cast<const char*>(end) - piece) + 1 : r.buffer_len;
      raw.append(piece, take);
      r.buffer_pos = take;
      if (end) break;
    }
    text = raw;
  }
  if (r.handed_out == 0 && text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
    if (text.empty()) return false;  // a file of the mark alone holds no line
  }
  ++r.handed_out;
  text = without_line_end(text);
  if (r.mode == LineMode::StreamUtf8) {
    if (!known_valid && !utf8_is_valid(text)) {
      return std::unexpected("line " + std::to_string(r.handed_out) +
                             " is not valid UTF-8: choose the right encoding in the panel");
    }
    line = text;
  } else {
    r.raw = decode_single_byte(text, r.encoding);
    line = r.raw;
  }
  return true;
}

std::expected<bool, std::string> next_line(LineReader& r, std::string& line) {
  std::string_view view;
  auto got = next_line_view(r, view);
  if (got && *got) line.assign(view);
  return got;
}

}  // namespace kx
