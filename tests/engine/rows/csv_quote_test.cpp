#include "engine/rows/csv_quote.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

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

}  // namespace
}  // namespace kx
