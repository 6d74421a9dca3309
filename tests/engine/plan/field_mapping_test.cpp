/*
 * Feeds mapping text through parse_field_mapping and applies the result to small rows, then
 * compares the output as compact "name=text" strings. A parsed mapping is not just a list of
 * entries: it also counts failed conversions over successive rows, so a test that reads
 * mapping_conversion_warnings must apply its rows first. The same rows are mapped both into a new
 * row and into a reused one, and the two ways must agree in values, kinds, columns and counts.
 * Texts that must fail go straight to the parser, since the shared helper is only for texts that
 * parse.
 */
#include "engine/plan/field_mapping.hpp"

#include <gtest/gtest.h>

#include "engine/values/value_text.hpp"

namespace kx {
namespace field_mapping_test {

// The order of the list becomes the column order of the row. Values are spelled as std::int64_t or
// std::string so that each picks the intended alternative of Value.
Row make_row(std::initializer_list<std::pair<const char*, Value>> fields) {
  Row row = row_new();
  for (const auto& [name, value] : fields) row_set(row, name, value);
  return row;
}

// "name=text" for each column, in order.
std::string shown(const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    if (!out.empty()) out += ", ";
    // A null is written out as "null" because value_to_text gives an empty text for it, which
    // would look the same as an empty string.
    out += row.schema->columns[i] + "=" + (is_null(row.values[i]) ? "null" : value_to_text(row.values[i]));
  }
  return out;
}

// Precondition: the text parses. Tests of failing texts call parse_field_mapping themselves.
FieldMapping mapping_of(const char* text) {
  auto mapping = parse_field_mapping(text);
  EXPECT_TRUE(mapping.has_value()) << (mapping ? "" : mapping.error());
  return std::move(*mapping);
}

// An empty text, a blank text and an empty list all mean "no mapping", which passes the row
// through whole. It does not mean "map nothing", which would give a row without columns.
TEST(FieldMapping, BlankOrEmptyMappingReturnsRowsUnchanged) {
  for (const char* text : {"", "  \n", "[]"}) {
    FieldMapping mapping = mapping_of(text);
    Row out = apply_field_mapping(mapping, make_row({{"a", std::int64_t{1}}, {"b", std::string("x")}}));
    EXPECT_EQ(shown(out), "a=1, b=x") << text;
    EXPECT_TRUE(mapping_conversion_warnings(mapping).empty());
  }
}

TEST(FieldMapping, UnreadableTextFailsWithTheReaderMessage) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the character where reading stopped. In "nope" the n could
  // still begin null, so the o at column 2 is the error. A wrong value is reported at its last
  // character (the closing quote at 17), a repeated key at the end of its second occurrence (19).
  const Case cases[] = {
      {"nope", "invalid field mapping: expected ident at line 1 column 2"},
      {R"([{"include":"yes"}])", "invalid field mapping: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"([{"type":"a","type":"b"}])", "invalid field mapping: duplicate field `type` at line 1 column 19"},
  };
  for (const auto& c : cases) {
    auto mapping = parse_field_mapping(c.text);
    ASSERT_FALSE(mapping.has_value()) << c.text;
    EXPECT_EQ(mapping.error(), c.error);
  }
}

TEST(FieldMapping, ObjectInsteadOfArrayFails) {
  auto mapping = parse_field_mapping(R"({"sourceField":"a"})");
  ASSERT_FALSE(mapping.has_value());
  // rfind with start 0 tests for a prefix, so the column after it stays open.
  EXPECT_EQ(mapping.error().rfind("invalid field mapping: invalid type: map, expected a sequence at line 1 column ", 0), 0u)
      << mapping.error();
}

TEST(FieldMapping, EntryDefaultsAndDroppedEntries) {
  FieldMapping mapping = mapping_of(R"([{}, {"sourceField":"a","include":false}, {"outputName":"b"},
                                         {"sourceField":" "}, ["c","C","integer","",true]])");
  // Five entries go in and three stay: the one without names and the one with include false are
  // dropped. A source name of one space is not empty, so that entry is kept. The last entry shows
  // the positional form, whose elements follow the order of the MapField members.
  ASSERT_EQ(mapping.entries.size(), 3u);
  EXPECT_EQ(mapping.entries[0], (MapField{"", "b", "", "", true}));
  EXPECT_EQ(mapping.entries[1], (MapField{" ", "", "", "", true}));
  EXPECT_EQ(mapping.entries[2], (MapField{"c", "C", "integer", "", true}));
  EXPECT_EQ(list_mapping_outputs(mapping), (std::vector<std::string>{"b", " ", "C"}));
  Row out = apply_field_mapping(mapping, make_row({{"b", std::string("kept")}, {"c", std::string("7")}}));
  // The entry with only an output name reads the input column of that same name, so b is found. No
  // column is called " ", so that output is null instead of being left out.
  EXPECT_EQ(shown(out), "b=kept,  =null, C=7");
}

TEST(FieldMapping, OutputRowHoldsOnlyMappedFieldsInEntryOrder) {
  FieldMapping mapping = mapping_of(R"([{"sourceField":"c"},{"sourceField":"a","outputName":"A"},{"sourceField":"zz"}])");
  Row first = apply_field_mapping(mapping, make_row({{"a", std::int64_t{1}}, {"b", std::int64_t{2}}, {"c", std::int64_t{3}}}));
  EXPECT_EQ(shown(first), "c=3, A=1, zz=null");
  // Another input layout; the output layout is shared.
  Row second = apply_field_mapping(mapping, make_row({{"c", std::int64_t{4}}, {"a", Null{}}}));
  EXPECT_EQ(shown(second), "c=4, A=null, zz=null");
  // Compares pointers, not contents: rows from one mapping share a single schema object even when
  // their inputs have different columns in a different order.
  EXPECT_EQ(first.schema.get(), second.schema.get());
}

TEST(FieldMapping, RepeatedOutputNameKeepsFirstPlaceAndLastValue) {
  FieldMapping mapping = mapping_of(
      R"([{"sourceField":"a","outputName":"x"},{"sourceField":"m"},{"sourceField":"b","outputName":"x","type":"integer"}])");
  // Both a and b write x. The first entry fixes its place before m, and the later entry replaces
  // "1" with the integer read from " 2 ".
  Row out = apply_field_mapping(mapping, make_row({{"a", std::string("1")}, {"b", std::string(" 2 ")}, {"m", std::int64_t{0}}}));
  EXPECT_EQ(shown(out), "x=2, m=0");
  // The text "2" would print the same, so the kind is checked separately.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(out.values[0]));
}

// The transform of the second entry must work on its own copy, or x would come out in capitals
// too.
TEST(FieldMapping, SameSourceFieldFeedsTwoOutputs) {
  FieldMapping mapping = mapping_of(R"([{"sourceField":"a","outputName":"x"},{"sourceField":"a","outputName":"y","transform":"uppercase"}])");
  Row out = apply_field_mapping(mapping, make_row({{"a", std::string("ab")}}));
  EXPECT_EQ(shown(out), "x=ab, y=AB");
}

TEST(FieldMapping, FailedConversionsKeepValuesAndAreCounted) {
  FieldMapping mapping = mapping_of(R"([{"sourceField":"q","outputName":"amount","type":"decimal"},
                                        {"sourceField":"r","outputName":"amount","type":"integer"},
                                        {"sourceField":"n","type":"integer"}])");
  // Both entries for amount fail here, q as decimal and r as integer, and n fails because 4.2 is
  // not whole. The kept n still has its outer spaces.
  Row out = apply_field_mapping(mapping, make_row({{"q", std::string("x1")}, {"r", std::string("y")}, {"n", std::string(" 4.2 ")}}));
  EXPECT_EQ(shown(out), "amount=y, n= 4.2 ");
  // Only q fails this time: "5" converts, and an empty text becomes null without counting as a
  // failure.
  apply_field_mapping(mapping, make_row({{"q", std::string("x2")}, {"r", std::string("5")}, {"n", std::string("")}}));
  // Counts are kept by output name. amount has two failures from the first row and one from the
  // second, which makes 3, including those whose value a later entry replaced. The message names
  // the type of the first failure, decimal.
  EXPECT_EQ(mapping_conversion_warnings(mapping),
            (std::vector<std::string>{
                "field 'amount': 3 value(s) could not be converted to decimal and were kept as they are",
                "field 'n': 1 value(s) could not be converted to integer and were kept as they are"}));
}

// Mapping into a reused row gives what mapped_row gives, with the same counts:
// copying leaves the input as it was; taking moves only what one entry alone
// reads and passes on unchanged. The reused row held more values of other kinds.
TEST(FieldMapping, MappingIntoAReusedRowEqualsTheNewRow) {
  // The second and third mappings read a twice, so taking must not empty it after the first entry.
  // The fourth converts every value it reads, and the last has two entries competing for x.
  const char* mappings[] = {
      R"([{"sourceField":"c"},{"sourceField":"a","outputName":"A"},{"sourceField":"zz"}])",
      R"([{"sourceField":"a","outputName":"x"},{"sourceField":"a","outputName":"y","transform":"uppercase"}])",
      R"([{"sourceField":"a","outputName":"x"},{"sourceField":"a","outputName":"y"},{"sourceField":"b"}])",
      R"([{"sourceField":"q","outputName":"amount","type":"decimal"},{"sourceField":"n","type":"integer"},
          {"sourceField":"a","transform":"to_int"},{"sourceField":"b","type":"string"}])",
      R"([{"sourceField":"a","outputName":"x"},{"sourceField":"m"},{"sourceField":"b","outputName":"x","type":"integer"}])",
  };
  // The three layouts differ in column order and number, so source positions found for one row
  // cannot serve for the next. The long text owns heap memory, so moving it differs from copying
  // it.
  const std::vector<Row> inputs = {
      make_row({{"a", std::string("a long text beyond the short-string room")}, {"b", std::int64_t{2}},
                {"c", Date{"2024-01-31"}}, {"q", std::string("1.50")}, {"n", std::string("x")}, {"m", Null{}}}),
      make_row({{"q", std::string("x2")}, {"a", std::string("7")}, {"b", std::string(" 2 ")}, {"n", std::string("4")}}),
      make_row({{"c", std::int64_t{4}}}),
  };
  for (const char* text : mappings) {
    for (const bool take : {false, true}) {
      SCOPED_TRACE(std::string(text) + (take ? " taking" : " copying"));
      // Each way gets its own mapping because the failure counts live inside it. With a shared one
      // the final comparison would prove nothing.
      FieldMapping expected_mapping = mapping_of(text);
      FieldMapping mapping = mapping_of(text);
      // Seven old values against at most four outputs: leftovers must disappear. The same row then
      // receives all three inputs in turn.
      Row out = make_row({{"p", std::string(60, 'p')}, {"q", 1.5}, {"r", true}, {"s", std::string("s")},
                          {"t", std::int64_t{9}}, {"u", Null{}}, {"v", std::string(40, 'v')}});
      for (const Row& input : inputs) {
        const Row expected = mapped_row(expected_mapping, input);
        // Taking may empty the row it reads, so it works on a copy and inputs stays intact for the
        // next round.
        Row row = input;
        map_row_into(mapping, row, out, take);
        EXPECT_EQ(shown(out), shown(expected));
        EXPECT_EQ(out.schema->columns, expected.schema->columns);
        // Equal text can hide a different kind, such as the integer 2 and the text "2", so the
        // variant index is compared as well.
        for (std::size_t i = 0; i < out.values.size(); ++i)
          EXPECT_EQ(out.values[i].index(), expected.values[i].index()) << "column " << i;
        if (!take) {
          EXPECT_EQ(shown(row), shown(input));
        }
      }
      EXPECT_EQ(mapping_conversion_warnings(mapping), mapping_conversion_warnings(expected_mapping));
    }
  }
}

// These helpers return one name for each entry, in step with the fields. An entry with both names
// empty still takes its place, as an empty name.
TEST(MappingNames, EachNameFallsBackToTheOtherWhenEmpty) {
  const std::vector<MapField> fields{
      {.sourceField = "src", .outputName = "out"},
      {.sourceField = "", .outputName = "only_out"},
      {.sourceField = "only_src", .outputName = ""},
      {.sourceField = "", .outputName = ""},
  };
  EXPECT_EQ(mapping_source_names(fields), (std::vector<std::string>{"src", "only_out", "only_src", ""}));
  EXPECT_EQ(mapping_output_names(fields), (std::vector<std::string>{"out", "only_out", "only_src", ""}));
}

}  // namespace
}  // namespace kx
