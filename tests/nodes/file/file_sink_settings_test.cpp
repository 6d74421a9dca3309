#include "nodes/file/file_sink_settings.hpp"

#include <gtest/gtest.h>

#include "engine/json/json_writer.hpp"
#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace file_sink_settings_test {

using test::settings_from;
using test::settings_of;

TEST(FileSinkSettings, DefaultsAndFormatTrimmedAndLowercased) {
  const auto s = settings_of(Json{{"format", "  CSV "}});
  EXPECT_EQ(s.format, "csv");
  EXPECT_FALSE(s.raw);
  EXPECT_EQ(s.write_mode, WriteMode::Overwrite);
  EXPECT_EQ(s.delimiter, U',');
  EXPECT_EQ(s.quote, U'"');
  EXPECT_EQ(s.header, HeaderMode::Always);
  EXPECT_EQ(s.line_ending, "\n");
  EXPECT_EQ(s.json_indent, 0);
  EXPECT_EQ(s.encoding, "utf-8");
  EXPECT_EQ(s.raw_field, "content");
  EXPECT_EQ(s.sheet_name, "Sheet1");
  EXPECT_TRUE(s.mapping.entries.empty());
}

TEST(FileSinkSettings, ErrorsNameTheOffendingText) {
  struct Case {
    Json props;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"format", "xlsx"}},
       "format 'xlsx' cannot be written: choose CSV, TSV, Excel, JSON, JSON Lines or XML (or the value of a field: "
       "HTML, text, Excel from base64, binary)"},
      {{{"mode", "Overwrite"}}, "unknown write mode 'Overwrite'"},
      {{{"format", "xml"}, {"mode", "append"}}, "'Append' cannot extend an XML document: choose another write mode"},
      {{{"format", "excel"}, {"mode", "append"}}, "'Append' cannot extend an Excel file: choose another write mode"},
      {{{"format", "json"}, {"mode", "append"}},
       "'Append' cannot extend a JSON array: choose 'One line per object', JSON Lines or another write mode"},
      {{{"encoding", "EBCDIC"}},
       "unsupported encoding 'ebcdic' (use utf-8, utf-16, iso-8859-1, windows-1252 or ascii)"},
  };
  for (const auto& c : cases) {
    auto s = settings_from(c.props);
    ASSERT_FALSE(s.has_value()) << json_dump(c.props);
    EXPECT_EQ(s.error(), c.error);
  }
  auto mapping = settings_from(Json{{"fileColumns", "{not json"}});
  ASSERT_FALSE(mapping.has_value());
  EXPECT_TRUE(mapping.error().starts_with("invalid field mapping: ")) << mapping.error();
}

TEST(FileSinkSettings, AppendAcceptedForLinesAndRawField) {
  EXPECT_TRUE(settings_from(Json{{"format", "json"}, {"mode", "append"}, {"jsonStructure", "lines"}}).has_value());
  for (const char* format : {"xml", "excel", "json"})
    EXPECT_TRUE(settings_from(Json{{"format", format}, {"mode", "append"}, {"writeMode2", "raw_field"}}).has_value())
        << format;
}

TEST(FileSinkSettings, FieldValueFormatsFixRawAndBase64) {
  struct Case {
    const char* format;
    const char* write_mode2;
    const char* raw_encoding;
    bool raw;
    bool base64;
  };
  const Case cases[] = {
      {"text", "rows", "base64", true, false},      {"html", "rows", "text", true, false},
      {"binary", "rows", "text", true, true},       {"excel_b64", "rows", "text", true, true},
      {"csv", "raw_field", "base64", true, true},   {"csv", "Raw_field", "base64", false, true},
      {"jsonl", "raw_field", "BASE64", true, false},
  };
  for (const auto& c : cases) {
    const auto s = settings_of(Json{{"format", c.format}, {"writeMode2", c.write_mode2}, {"rawEncoding", c.raw_encoding}});
    EXPECT_EQ(s.raw, c.raw) << c.format << " " << c.write_mode2;
    EXPECT_EQ(s.base64, c.base64) << c.format << " " << c.raw_encoding;
  }
}

TEST(FileSinkSettings, DelimiterHeaderLineEndingAndIndentTexts) {
  EXPECT_EQ(settings_of(Json{{"delimiter", ";;"}}).delimiter, U';');
  EXPECT_EQ(settings_of(Json{{"delimiter", "\\t"}}).delimiter, U'\t');
  EXPECT_EQ(settings_of(Json{{"format", "tsv"}}).delimiter, U'\t');
  EXPECT_EQ(settings_of(Json{{"delimiter", "\xC2\xA7"}}).delimiter, U'\u00A7');
  EXPECT_EQ(settings_of(Json{{"quoteChar", "'x"}}).quote, U'\'');
  // Cleared fields (the panel hints the default): the quote, the comma, the tab for tsv.
  EXPECT_EQ(settings_of(Json{{"quoteChar", ""}}).quote, U'"');
  EXPECT_EQ(settings_of(Json{{"delimiter", ""}}).delimiter, U',');
  EXPECT_EQ(settings_of(Json{{"format", "tsv"}, {"delimiter", " "}}).delimiter, U'\t');
  EXPECT_EQ(settings_of(Json{{"writeHeader", "FALSE"}}).header, HeaderMode::Always);
  EXPECT_EQ(settings_of(Json{{"writeHeader", "false"}}).header, HeaderMode::Never);
  EXPECT_EQ(settings_of(Json{{"writeHeader", "auto"}}).header, HeaderMode::Auto);
  EXPECT_EQ(settings_of(Json{{"lineEnding", "crlf"}}).line_ending, "\r\n");
  EXPECT_EQ(settings_of(Json{{"lineEnding", "CRLF"}}).line_ending, "\n");
  EXPECT_EQ(settings_of(Json{{"jsonIndent", "4"}}).json_indent, 4);
  EXPECT_EQ(settings_of(Json{{"jsonIndent", "3"}}).json_indent, 0);
  EXPECT_EQ(settings_of(Json{{"encoding", " UTF_16 "}}).encoding, "utf-16");
  EXPECT_TRUE(settings_of(Json{{"outputMode", "replay"}}).replay);
  EXPECT_FALSE(settings_of(Json{{"outputMode", "Replay"}}).replay);
}

}  // namespace
}  // namespace kx
