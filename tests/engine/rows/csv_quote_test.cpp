#include "engine/rows/csv_quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kx {
namespace csv_quote_test {

TEST(CsvQuote, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* text;
    char32_t delimiter;
    char32_t quote;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", U',', U'"', "plain"},
      {"", U',', U'"', ""},
      {"a,b", U',', U'"', "\"a,b\""},
      {"a;b", U',', U'"', "a;b"},
      {"say \"hi\"", U',', U'"', "\"say \"\"hi\"\"\""},
      {"line\nbreak", U',', U'"', "\"line\nbreak\""},
      {"cr\rx", U';', U'"', "\"cr\rx\""},
      {"tab\tsep", U'\t', U'\'', "'tab\tsep'"},
      {"it's", U',', U'\'', "'it''s'"},
      {"x\xC2\xA7y", U'\u00A7', U'"', "\"x\xC2\xA7y\""},
      {"x\xC2y", U'\u00A7', U'"', "x\xC2y"},  // a lone lead byte is not the delimiter
      {"a\"b,c", U'\t', U'\'', "a\"b,c"},    // only this writer's characters count
      {"caf\xC3\xA9;bar", U';', U'"', "\"caf\xC3\xA9;bar\""},
      {"caf\xC3\xA9", U';', U'"', "caf\xC3\xA9"},
      {"\xC2\xABq\xC2\xBB", U',', U'\u00AB', "\xC2\xAB\xC2\xAB\xC2\xABq\xC2\xBB\xC2\xAB"},
      {"end\r", U',', U'"', "\"end\r\""},
      {"\"", U',', U'"', "\"\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_quote(c.text, c.delimiter, c.quote), c.expected) << c.text;
}

// Texts of every length up to three words, with each special byte at each
// position, over filler bytes that are near misses (neighbours of the special
// bytes, NUL, high bytes).
TEST(CsvQuote, FindsASpecialByteAtAnyPositionOfAnyLength) {
  const std::string filler("+-:<\x00\x0B\x0C\x0E\x09&(\xC3\xA9\x7F\x80\xFF", 16);
  const std::pair<char32_t, char32_t> writers[] = {{U',', U'"'}, {U';', U'\''}, {U'|', U'"'}};
  for (const auto& [delimiter, quote] : writers) {
    const CsvQuoting q = csv_quoting(delimiter, quote);
    const char specials[] = {static_cast<char>(delimiter), static_cast<char>(quote), '\r', '\n'};
    for (std::size_t length = 0; length <= 24; ++length) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += filler[(i * 7 + length) % filler.size()];
      EXPECT_FALSE(csv_needs_quotes(text, q)) << length;
      for (std::size_t at = 0; at < length; ++at) {
        for (char special : specials) {
          std::string marked = text;
          marked[at] = special;
          EXPECT_TRUE(csv_needs_quotes(marked, q))
              << "length " << length << " at " << at << " byte " << int(special);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kx
