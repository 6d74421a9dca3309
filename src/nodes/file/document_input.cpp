/*
 * Turns a file into a run of UTF-8 pieces in one of three ways picked at open: checking UTF-8 in
 * place, converting single-byte text read by read, or decoding everything at once. Each call to
 * next returns a view into storage the object owns and may overwrite on the following call. In the
 * UTF-8 way a character cut by the buffer's end is carried into the next call, so no piece ends
 * inside a character.
 */
#include "nodes/file/document_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/text/single_byte.hpp"
#include "engine/text/utf8.hpp"
#include "nodes/file/file_encoding.hpp"
#include "nodes/file/whole_file.hpp"

namespace kx {

std::expected<DocumentInput, std::string> DocumentInput::open(const std::string& path, std::string_view encoding) {
  DocumentInput input;
  input.path_ = path;
  input.encoding_ = normalize_encoding_name(encoding);
  if (is_utf8_encoding(input.encoding_)) {
    input.mode_ = Mode::Utf8;
  } else if (is_single_byte_encoding(input.encoding_)) {
    input.mode_ = Mode::SingleByte;
  } else {
    // Decoded whole; an unknown name is refused before the file is read.
    auto probe = decode_text("", input.encoding_);
    if (!probe) return std::unexpected(probe.error());
    input.mode_ = Mode::Whole;
  }
  input.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input.fd_ < 0) return std::unexpected("cannot read '" + path + "': " + std::strerror(errno));
  // Whole mode keeps the descriptor only as proof that the file opens; next reads it by path, so
  // it needs no piece buffer.
  if (input.mode_ != Mode::Whole) input.buffer_.resize(kDocumentPieceBytes);
  return input;
}

// The default member initialisers run first, so fd_ is -1 and the assignment finds nothing to
// close.
DocumentInput::DocumentInput(DocumentInput&& other) noexcept { *this = std::move(other); }

DocumentInput& DocumentInput::operator=(DocumentInput&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, whose destructor would otherwise close the descriptor now owned
    // here.
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    encoding_ = std::move(other.encoding_);
    mode_ = other.mode_;
    buffer_ = std::move(other.buffer_);
    decoded_ = std::move(other.decoded_);
    carry_ = other.carry_;
    carry_from_ = other.carry_from_;
    file_offset_ = other.file_offset_;
    text_offset_ = other.text_offset_;
    first_ = other.first_;
    at_end_ = other.at_end_;
  }
  return *this;
}

DocumentInput::~DocumentInput() {
  if (fd_ >= 0) ::close(fd_);
}

// One read, repeated when a signal interrupts it. Zero means the end of the file, so `room` must
// not be zero.
std::expected<std::size_t, std::string> DocumentInput::read_some(char* into, std::size_t room) {
  while (true) {
    const ssize_t n = ::read(fd_, into, room);
    if (n >= 0) {
      file_offset_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return std::unexpected("cannot read '" + path_ + "': " + std::strerror(errno));
  }
}

std::expected<std::string_view, std::string> DocumentInput::next() {
  if (at_end_) return std::string_view();
  switch (mode_) {
    case Mode::Whole: {
      at_end_ = true;
      auto bytes = read_whole_file(path_);
      if (!bytes) return std::unexpected(bytes.error());
      file_offset_ = bytes->size();
      auto text = decode_text(*bytes, encoding_);
      if (!text) return std::unexpected(text.error());
      decoded_ = std::move(*text);
      return std::string_view(decoded_);
    }
    case Mode::SingleByte: {
      // Each byte is a whole character here, so a short read is already a full piece and nothing
      // is carried.
      auto n = read_some(buffer_.data(), buffer_.size());
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        at_end_ = true;
        return std::string_view();
      }
      decoded_ = decode_single_byte(std::string_view(buffer_.data(), *n), encoding_);
      return std::string_view(decoded_);
    }
    case Mode::Utf8: break;
  }
  // The bytes kept from the last piece (a character cut in two) come first.
  if (carry_ > 0) std::memmove(buffer_.data(), buffer_.data() + carry_from_, carry_);
  std::size_t len = carry_;
  // Short reads are gathered until the buffer is full or the file ends, which is what lets `last`
  // below be told from len alone. Leaving at a full buffer also keeps read_some from getting a
  // room of zero.
  while (true) {
    auto n = read_some(buffer_.data() + len, buffer_.size() - len);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    len += *n;
    if (len == buffer_.size()) break;
  }
  std::size_t start = 0;
  if (first_) {
    first_ = false;
    if (len >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  }
  const bool last = len < buffer_.size();
  const std::string_view bytes(buffer_.data() + start, len - start);
  std::size_t pos = 0;
  std::size_t complete = bytes.size();
  while (pos < bytes.size()) {
    // Eight ASCII bytes at a time.
    std::uint64_t word = 0;
    // A top bit set in one of the eight bytes means a non-ASCII byte; memcpy allows the load at
    // any alignment.
    if (pos + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + pos, 8), (word & 0x8080808080808080ULL) == 0)) {
      pos += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Char ch = utf8_next(bytes, pos);
    if (!ch.valid) {
      // A UTF-8 character has at most four bytes, so only a tail of one to three can be merely
      // cut. A wrong byte in that tail is held back too, and refused on the next call.
      if (!last && bytes.size() - pos < 4) {
        complete = pos;  // maybe a character the next read completes
        break;
      }
      return std::unexpected("the file is not valid UTF-8 (byte " + std::to_string(text_offset_ + pos) +
                             "): choose the right encoding in the panel");
    }
    pos += ch.length;
  }
  if (len - start == 0 && last) {
    at_end_ = true;
    return std::string_view();
  }
  // A character cut by the buffer's end moves to its start at the next call.
  carry_ = bytes.size() - complete;
  carry_from_ = start + complete;
  // With no mark, if a full buffer of 262144 bytes ends in the first two bytes of a three-byte
  // character, complete is 262142: two bytes are carried, and the next buffer starts at text
  // offset 262142.
  text_offset_ += complete;
  return bytes.substr(0, complete);
}

}  // namespace kx
