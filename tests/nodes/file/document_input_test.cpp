/*
 * Checks that a document read piece by piece yields its whole text as UTF-8, or an error that
 * gives the offset of the bad byte. The helper opens the input, then asks for pieces until an
 * empty one marks the end; a failure at either step comes back as the error.
 */
#include "nodes/file/document_input.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.hpp"

namespace kx {
namespace {

std::expected<std::string, std::string> read_all(const std::string& path, const char* encoding) {
  auto input = DocumentInput::open(path, encoding);
  if (!input) return std::unexpected(input.error());
  std::string text;
  while (true) {
    auto piece = input->next();
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return text;
    text += *piece;
  }
}

TEST(DocumentInput, TextComesWholeAcrossPieces) {
  test::TempFolder tmp;
  // Characters of two, three and four bytes cut by each piece's end in turn.
  for (const std::string ch : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t cut = 1; cut < ch.size(); ++cut) {
      // Counted from the text's start, the first cut bytes of the character lie before offset
      // kDocumentPieceBytes and the others after it. The byte order mark must not show up in the
      // result.
      const std::string text = std::string(kDocumentPieceBytes - cut, 'a') + ch + "tail";
      auto read = read_all(tmp.write("cut.txt", "\xEF\xBB\xBF" + text), "utf-8");
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, text);
    }
  }
  auto latin = read_all(tmp.write("latin.txt", "caf\xE9"), "iso-8859-1");
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "caf\xC3\xA9");
}

TEST(DocumentInput, BytesThatAreNotUtf8AreNamedByTheirPlace) {
  test::TempFolder tmp;
  for (std::size_t at : {std::size_t{5}, std::size_t{13}, kDocumentPieceBytes - 1, kDocumentPieceBytes + 9}) {
    std::string bytes(kDocumentPieceBytes + 20, 'a');
    // E9 opens a three-byte sequence, which the 'a' after it cannot continue.
    bytes[at] = '\xE9';
    auto read = read_all(tmp.write("bad.txt", bytes), "utf-8");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the file is not valid UTF-8 (byte " + std::to_string(at) +
                                "): choose the right encoding in the panel");
  }
  auto missing = read_all(tmp / "absent.json", "utf-8");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read '" + (tmp / "absent.json") + "': No such file or directory");
}

}  // namespace
}  // namespace kx
