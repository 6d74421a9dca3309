/*
 * Builds typed rows straight from a record's texts and checks them against the longer way, where a
 * text row is made first and apply_field_types converts it. Both direct builders, one taking
 * strings and one taking views, must match that row in layout, value kinds and text. They write
 * into a row the caller supplies, so leftovers in it must not show. Field lists they can't handle
 * make them return false.
 */
#include "nodes/file/file_field_types.hpp"

#include <gtest/gtest.h>

#include "nodes/file/file_reader_test_support.hpp"

namespace kx {
namespace file_field_types_test {

using Texts = std::vector<std::string>;

// The row a reader builds from header and texts before the declared fields apply.
Row header_row(const SchemaRef& header, const Texts& texts) {
  Row row;
  row.schema = header;
  for (const std::string& t : texts) row.values.emplace_back(t);
  return row;
}

TEST(FileFieldTypes, RowBuiltFromTextsEqualsTheRebuiltRow) {
  const SchemaRef header = schema_new({"id", "price", "flag", "name", "day", "note"});
  struct Case {
    const char* what;
    std::vector<FieldType> fields;
    Texts texts;
  };
  // A field gives its output name, source column, type and transform in that order: {"n", "id",
  // "number", ""} reads column id and calls the result n. Each case supplies six texts, one per
  // header column.
  const std::vector<Case> cases = {
      {"typed and trimmed",
       {{"id", "", "integer", ""}, {"price", "", "decimal", ""}, {"flag", "", "boolean", ""},
        {"name", "", "string", ""}, {"day", "", "date", ""}, {"note", "", "", ""}},
       {" 42 ", "19.90", "true", "  Anna Rossi, long enough for the heap  ", "2024-01-02", " \xC2\xA0 "}},
      {"unreadable numbers and blanks are null",
       {{"id", "", "integer", ""}, {"price", "", "decimal", ""}, {"name", "", "string", ""}},
       {"x1", "", "", "", "", ""}},
      {"transforms, renames, a shared column and a missing one",
       {{"upper", "name", "string", "uppercase"}, {"again", "name", "", ""}, {"n", "id", "number", ""},
        {"absent", "nope", "string", ""}},
       {"7", "1", "0", "b\xC3\xA9 x", "", ""}},
      {"texts longer than a short text's room, shorter than twice it",
       {{"name", "", "string", ""}, {"day", "", "string", ""}, {"note", "", "", ""}},
       {"", "", "", "twenty-two characters!", "seventeen letters", "2024-01-02"}},
  };
  // Rows are also built into spent rows, whose values (other kinds, long texts,
  // more or fewer of them) and layout must all be overwritten.
  const auto spent_rows = [] {
    // The four rows hold 0, 8, 1 and 6 values, so the value list has to grow in some builds and
    // shrink in others.
    std::vector<Row> rows(3);  // and a fourth of short texts
    const std::string long_text(100, 'z');
    rows[1].schema = schema_new({"p", "q", "r", "s", "t", "u", "v", "w"});
    rows[1].values = {Value{long_text}, Value{Date{long_text}}, Value{std::int64_t{9}}, Value{Decimal{}},
                      Value{Json::array({1, 2})}, Value{long_text}, Value{true}, Value{long_text}};
    rows[2].schema = schema_new({"p"});
    rows[2].values = {Value{long_text}};
    rows.emplace_back();
    rows[3].schema = schema_new({"p", "q", "r", "s", "t", "u"});
    rows[3].values = std::vector<Value>(6, Value{std::string("short")});
    return rows;
  };
  for (const Case& c : cases) {
    FieldTypesPlan rebuilt = field_types_plan(c.fields);
    const Row expected = apply_field_types(header_row(header, c.texts), rebuilt);
    // The views point into c.texts, which must stay unchanged while they are in use.
    std::vector<std::string_view> views(c.texts.begin(), c.texts.end());
    for (bool from_views : {false, true}) {
      // Called again for each way of building, since the builds before have overwritten the
      // earlier rows.
      for (Row& built : spent_rows()) {
        // Made apart from `rebuilt`, so the schema check shows that two separate plans lead to the
        // same layout.
        FieldTypesPlan direct = field_types_plan(c.fields);
        // A fresh copy, so nothing the builder does to its texts reaches the views or the next
        // pass.
        Texts texts = c.texts;
        ASSERT_TRUE(from_views ? typed_row_from_views(direct, header, views, built)
                               : typed_row_from_texts(direct, header, texts, built))
            << c.what;
        EXPECT_EQ(built.schema, expected.schema) << c.what;  // one shared layout
        ASSERT_EQ(built.values.size(), expected.values.size()) << c.what;
        for (std::size_t i = 0; i < built.values.size(); ++i) {
          EXPECT_EQ(test::typed(built.values[i]), test::typed(expected.values[i])) << c.what << " #" << i;
        }
      }
    }
  }
}

TEST(FileFieldTypes, RepeatedOutputNamesOrNoFieldsAreNotBuiltDirectly) {
  const SchemaRef header = schema_new({"a", "b"});
  Texts texts = {"1", "2"};
  Row row;
  FieldTypesPlan none = field_types_plan({});
  EXPECT_FALSE(typed_row_from_texts(none, header, texts, row));
  FieldTypesPlan repeated = field_types_plan({{"x", "a", "", ""}, {"x", "b", "", ""}});
  EXPECT_FALSE(typed_row_from_texts(repeated, header, texts, row));
  // A refused build leaves the texts as they were, so a caller can still go the longer way with
  // them.
  EXPECT_EQ(texts, (Texts{"1", "2"}));
}

}  // namespace
}  // namespace kx
