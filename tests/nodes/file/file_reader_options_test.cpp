/*
 * Turns the settings of a file source node into the options its reader works with, and checks
 * defaults, conversions and refusals. spec_with wraps props in a node spec; read_source_format
 * then takes the format from that spec, while read_file_read_options is told it by the caller.
 * Numbers may come as text or as JSON numbers, and unusable ones give way to defaults. A malformed
 * field list, by contrast, is an error.
 */
#include "nodes/file/file_reader_options.hpp"

#include <gtest/gtest.h>

#include "nodes/file/file_reader_test_support.hpp"

namespace kx {
namespace file_reader_options_test {

// The props must form a valid spec, because the value is moved out of the result straight after
// the check.
NodeSpec spec_with(Json props) {
  auto spec = build_node_spec(Json{{"props", std::move(props)}});
  EXPECT_TRUE(spec.has_value());
  return std::move(*spec);
}

TEST(FileReadOptions, DefaultsWhenNothingIsSet) {
  const NodeSpec spec = spec_with(Json::object());
  auto o = read_source_format(spec);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->format, "csv");
  EXPECT_EQ(o->delimiter, U',');
  EXPECT_EQ(o->quote, U'"');
  // The escape character defaults to a backslash, while the comment character has no default, so
  // no line counts as a comment until one is set.
  EXPECT_EQ(o->escape, std::optional<char32_t>(U'\\'));
  EXPECT_FALSE(o->comment.has_value());
  EXPECT_TRUE(o->has_header);
  EXPECT_EQ(o->skip_rows, 0u);
  EXPECT_EQ(o->limit, 0u);
  EXPECT_EQ(o->encoding, "utf-8");
  EXPECT_EQ(o->sheet_name, "");
  EXPECT_EQ(o->start_row, 1u);
  EXPECT_EQ(o->json_path, "$");
  EXPECT_TRUE(o->json_whole_value);
  EXPECT_FALSE(o->binary_hex);
  EXPECT_EQ(o->max_sheet_cells, 100'000'000u);
  // The setting is in megabytes but the option in bytes: 256 << 20 is 268,435,456.
  EXPECT_EQ(o->max_shared_string_bytes, std::uint64_t{256} << 20);
  EXPECT_TRUE(o->fields.empty());
}

TEST(FileReadOptions, SettingsAreReadAndRecorded) {
  const NodeSpec spec = spec_with(Json{{"format", " TSV "},
                                       {"quoteChar", "'"},
                                       {"escapeChar", ""},
                                       {"commentChar", "#!"},
                                       {"hasHeader", "false"},
                                       {"skipRows", "+3"},
                                       {"limit", 7},
                                       {"encoding", " latin1 "},
                                       {"sheetName", "Data"},
                                       {"startRow", 0},
                                       {"jsonPath", "$.items"},
                                       {"jsonStructure", "array"},
                                       {"binaryEncoding", "hex"},
                                       {"maxSheetCells", "5000"},
                                       {"maxSharedStringsMb", 64}});
  auto o = read_source_format(spec);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->format, "tsv");
  // No delimiter is set here. The tab comes from the format, once " TSV " has been trimmed and
  // lowered.
  EXPECT_EQ(o->delimiter, U'\t');
  EXPECT_EQ(o->quote, U'\'');
  EXPECT_FALSE(o->escape.has_value());
  // Only the first character of "#!" is kept.
  EXPECT_EQ(o->comment, std::optional<char32_t>(U'#'));
  EXPECT_FALSE(o->has_header);
  EXPECT_EQ(o->skip_rows, 3u);
  EXPECT_EQ(o->limit, 7u);
  EXPECT_EQ(o->encoding, "latin1");
  EXPECT_EQ(o->sheet_name, "Data");
  // A start row of 0 gives 1, the same as the default.
  EXPECT_EQ(o->start_row, 1u);
  EXPECT_EQ(o->json_path, "$.items");
  EXPECT_FALSE(o->json_whole_value);
  EXPECT_TRUE(o->binary_hex);
  EXPECT_EQ(o->max_sheet_cells, 5000u);
  EXPECT_EQ(o->max_shared_string_bytes, std::uint64_t{64} << 20);
  // The spec notes which props are asked for, even though it is const here. A key added above that
  // the reader doesn't ask for would change this line.
  EXPECT_EQ(unused_props_line(spec, "source_file", "n1"), "[spec][source_file] n1: 15 props received, all used");
}

TEST(FileReadOptions, DelimiterSettings) {
  struct Case {
    Json value;
    char32_t delimiter;
  };
  // "\\t" is a backslash and a letter, the typed form of a tab, and becomes one, whereas a real
  // tab character falls back to the comma. "ab" keeps its first character, and the section sign
  // counts as one character despite its two bytes.
  const Case cases[] = {{"\\t", U'\t'}, {"ab", U'a'}, {"\t", U','}, {"", U','}, {";", U';'}, {"\xC2\xA7", U'\u00A7'}};
  for (const auto& c : cases) {
    auto o = read_file_read_options(spec_with(Json{{"delimiter", c.value}}), "csv");
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->delimiter, c.delimiter) << c.value.dump();
  }
  auto tsv = read_file_read_options(spec_with(Json::object()), "tsv");
  EXPECT_EQ(tsv->delimiter, U'\t');
}

TEST(FileReadOptions, SharedStringsLimitStopsAtTheTableIndexRange) {
  auto o = read_file_read_options(spec_with(Json{{"maxSharedStringsMb", 100000}}), "excel");
  ASSERT_TRUE(o.has_value());
  // 100000 is cut to 4095, and 4095 << 20 is 4,293,918,720, which still fits in 32 bits; 4096 <<
  // 20 would not.
  EXPECT_EQ(o->max_shared_string_bytes, std::uint64_t{4095} << 20);
}

TEST(FileReadOptions, UnusableNumbersFallBackToDefaults) {
  // A negative count, a word and a fraction are each replaced by the default without an error.
  auto o = read_file_read_options(spec_with(Json{{"skipRows", "-1"}, {"limit", "ten"}, {"startRow", 2.5}}), "csv");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->skip_rows, 0u);
  EXPECT_EQ(o->limit, 0u);
  EXPECT_EQ(o->start_row, 1u);
}

TEST(FileReadOptions, FieldsSchema) {
  auto ok = read_file_read_options(
      spec_with(Json{{"fields", Json::array({Json{{"name", "n"}, {"physical", "Num"}, {"type", "integer"}}})}}), "csv");
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->fields.size(), 1u);
  EXPECT_EQ(ok->fields[0].physical, "Num");

  auto bad = read_file_read_options(spec_with(Json{{"fields", "not a list"}}), "csv");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("invalid fields schema: ")) << bad.error();
}

TEST(FileReadOptions, CompiledFieldsInConfigWinOverProps) {
  const Json compiled = Json::array({Json{{"name", "qty"}, {"physical", "Qty"}, {"type", "integer"}}});
  // The list in props is empty, so a field in the result can only have come from the config.
  auto spec = build_node_spec(Json{{"props", Json{{"fields", Json::array()}}}, {"config", Json{{"fields", compiled}}}});
  ASSERT_TRUE(spec.has_value());
  auto o = read_file_read_options(*spec, "csv");
  ASSERT_TRUE(o.has_value()) << o.error();
  ASSERT_EQ(o->fields.size(), 1u);
  EXPECT_EQ(o->fields[0].name, "qty");
  EXPECT_EQ(o->fields[0].physical, "Qty");

  // Building the spec accepts the malformed list; the error comes only when the options are read.
  auto bad = build_node_spec(Json{{"config", Json{{"fields", 3}}}});
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(read_file_read_options(*bad, "csv").has_value());
}

TEST(FileRows, UnknownFormatIsNotAvailable) {
  // The path names a CSV fixture, so the format asked for decides the refusal, not the file's
  // name.
  auto r = test::read_rows(test::fixture_path("quoted.csv"), test::options_for("parquet"));
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error(), "format 'parquet' is not available");
}

}  // namespace
}  // namespace kx
