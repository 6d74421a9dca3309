// The text of one document file in pieces, decoded to UTF-8 as it is read, for the
// readers that stream a document (JSON, XML). UTF-8 (a leading byte-order mark
// dropped, every byte checked) and the single-byte encodings stream through a
// fixed buffer; any other encoding is decoded whole first, as decode_text does.
// One input belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_data_reader.hpp"

namespace kx {

inline constexpr std::size_t kDocumentPieceBytes = 256 * 1024;

class DocumentInput {
 public:
  // Fails with "cannot read '{}': {}" or the encoding's refusal.
  static std::expected<DocumentInput, std::string> open(const std::string& path, std::string_view encoding);

  DocumentInput(DocumentInput&& other) noexcept;
  DocumentInput& operator=(DocumentInput&& other) noexcept;
  DocumentInput(const DocumentInput&) = delete;
  DocumentInput& operator=(const DocumentInput&) = delete;
  ~DocumentInput();

  // The next piece (valid until the next call; empty at the end), or "cannot read
  // '{}': {}", or decode_text's message for text that is not valid UTF-8.
  std::expected<std::string_view, std::string> next();
  // `next` as the readers take it; the input must outlive it.
  TextPieces pieces() {
    return [this] { return next(); };
  }
  // Bytes of the file so far.
  std::uint64_t bytes_read() const { return file_offset_; }

 private:
  enum class Mode : std::uint8_t { Utf8, SingleByte, Whole };
  DocumentInput() = default;
  std::expected<std::size_t, std::string> read_some(char* into, std::size_t room);

  int fd_ = -1;
  std::string path_;
  std::string encoding_;  // normalised
  Mode mode_ = Mode::Utf8;
  std::vector<char> buffer_;
  std::string decoded_;        // single-byte and whole modes: the text handed out
  std::size_t carry_ = 0;       // UTF-8: bytes of a character cut by the buffer's end, read again first
  std::size_t carry_from_ = 0;  // where they are in the buffer
  std::uint64_t file_offset_ = 0;
  std::uint64_t text_offset_ = 0;  // UTF-8: offset of the buffer's start after the byte-order mark
  bool first_ = true;
  bool at_end_ = false;
};

}  // namespace kx
