/*
 * Reads JSON into structs, enums and tagged unions described by declaration tables, and checks
 * both values and messages. A type is described by a json_record, json_enum or json_tagged
 * overload, which read_json_text and read_json_value work from. Text is read directly and its
 * errors carry a position; a stored value usually gives the same wording without one. The two
 * routes differ where parsing has already changed the input: repeated keys are collapsed, and
 * malformed text does not reach the value reader. errors_both runs both routes on one text for the
 * table-driven cases.
 */
#include "engine/json/record_reader.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace kx {
namespace record_reader_test {

// The small record behind many of the rule checks: one field that must be present and one that may
// be left out.
struct PivotColumn {
  std::string value;
  std::string alias;
};

// The overload is found by argument-dependent lookup through Tag's type argument, so it has to
// live in the struct's own namespace. The table is static because a reference to it is returned,
// and its order is also the order of the elements when the record is written as an array.
const RecordDecl& json_record(Tag<PivotColumn>) {
  static constexpr FieldDecl fields[] = {
      required<&PivotColumn::value>("value"),
      defaulted<&PivotColumn::alias>("alias"),
  };
  static constexpr RecordDecl decl{"PivotColumn", fields};
  return decl;
}

enum class CounterReset { Run, Session };

const EnumDecl& json_enum(Tag<CounterReset>) {
  // The numbers must equal the enumerators' values, since they are what ties a spelling to Run or
  // Session.
  static constexpr EnumVariant variants[] = {{"run", 0}, {"session", 1}};
  static constexpr EnumDecl decl{variants};
  return decl;
}

enum class JoinType { Inner, Left, First };

const EnumDecl& json_enum(Tag<JoinType>) {
  static constexpr EnumVariant variants[] = {{"inner", 0}, {"left", 1}, {"first", 2}};
  static constexpr EnumDecl decl{variants};
  return decl;
}

enum class Lonely { Only };

// A single spelling gives the message "expected `only`", without "one of".
const EnumDecl& json_enum(Tag<Lonely>) {
  static constexpr EnumVariant variants[] = {{"only", 0}};
  static constexpr EnumDecl decl{variants};
  return decl;
}

enum class Nothing {};

const EnumDecl& json_enum(Tag<Nothing>) {
  // With no variants in the table, a string is refused with "there are no variants".
  static constexpr EnumDecl decl{};
  return decl;
}

struct Sample {
  std::string dbColumn;
  // The initializers are the defaults: an absent key leaves the member as it was constructed, so
  // port stays 5432.
  std::string dbType = "text";
  std::uint16_t port = 5432;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  bool enabled = true;
  std::int64_t step = 1;
  double ratio = 0.5;
  std::map<std::string, std::string> labels;
  // Holds a free JSON value of whatever shape and is null when the key is absent.
  Json extra;
  std::vector<PivotColumn> columns;
  CounterReset reset = CounterReset::Run;
  std::size_t batch = 100;
  std::optional<std::uint64_t> limit;
};

const RecordDecl& json_record(Tag<Sample>) {
  // Fourteen entries, the count that appears in "expected struct Sample with 14 elements". batch
  // names UsizeCodec so that messages say usize; std::size_t can be the same type as
  // std::uint64_t, so the type alone could not tell them apart. note uses optional, which differs
  // from defaulted in array form: an array that ends before it is refused.
  static constexpr FieldDecl fields[] = {
      required<&Sample::dbColumn>("dbColumn"),
      defaulted<&Sample::dbType>("dbType"),
      defaulted<&Sample::port>("port"),
      optional<&Sample::note>("note"),
      defaulted<&Sample::tags>("tags"),
      defaulted<&Sample::enabled>("enabled"),
      defaulted<&Sample::step>("step"),
      defaulted<&Sample::ratio>("ratio"),
      defaulted<&Sample::labels>("labels"),
      defaulted<&Sample::extra>("extra"),
      defaulted<&Sample::columns>("columns"),
      defaulted<&Sample::reset>("reset"),
      defaulted<&Sample::batch, UsizeCodec>("batch"),
      defaulted<&Sample::limit>("limit"),
  };
  static constexpr RecordDecl decl{"Sample", fields};
  return decl;
}

// Four required fields, two defaulted, one required.
struct Gap {
  std::string a, b, c, d;
  std::int64_t e = 5;
  std::int64_t f = 6;
  std::string g;
};

const RecordDecl& json_record(Tag<Gap>) {
  // With e and f between d and g, an array can run out inside the defaulted stretch and still fail
  // at g.
  static constexpr FieldDecl fields[] = {
      required<&Gap::a>("a"),   required<&Gap::b>("b"),   required<&Gap::c>("c"), required<&Gap::d>("d"),
      defaulted<&Gap::e>("e"), defaulted<&Gap::f>("f"), required<&Gap::g>("g"),
  };
  static constexpr RecordDecl decl{"Gap", fields};
  return decl;
}

struct AllDefaults {
  std::int64_t n = 7;
  std::string s = "x";
};

const RecordDecl& json_record(Tag<AllDefaults>) {
  static constexpr FieldDecl fields[] = {defaulted<&AllDefaults::n>("n"), defaulted<&AllDefaults::s>("s")};
  static constexpr RecordDecl decl{"AllDefaults", fields};
  return decl;
}

struct One {
  std::string id;
};

const RecordDecl& json_record(Tag<One>) {
  static constexpr FieldDecl fields[] = {required<&One::id>("id")};
  static constexpr RecordDecl decl{"One", fields};
  return decl;
}

struct TreeNode {
  std::string name;
  // A vector of the still incomplete TreeNode is allowed since C++17; alias needs a pointer
  // because a struct cannot contain itself.
  std::vector<TreeNode> children;
  std::unique_ptr<TreeNode> alias;
};

const RecordDecl& json_record(Tag<TreeNode>) {
  static constexpr FieldDecl fields[] = {
      required<&TreeNode::name>("name"),
      defaulted<&TreeNode::children>("children"),
      defaulted<&TreeNode::alias>("alias"),
  };
  static constexpr RecordDecl decl{"TreeNode", fields};
  return decl;
}

struct ObjectOnly {
  std::string id;
};

const RecordDecl& json_record(Tag<ObjectOnly>) {
  static constexpr FieldDecl fields[] = {required<&ObjectOnly::id>("id")};
  // The true makes the record refuse the array form, so `["a"]` is a type error instead of setting
  // id.
  static constexpr RecordDecl decl{"ObjectOnly", fields, true};
  return decl;
}

// Integer kinds side by side.
struct Ints {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
  // Read through UsizeCodec, so a range error here names usize and not u64.
  std::size_t size = 0;
};

const RecordDecl& json_record(Tag<Ints>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&Ints::u8>("u8"),   defaulted<&Ints::u16>("u16"), defaulted<&Ints::u32>("u32"),
      defaulted<&Ints::u64>("u64"), defaulted<&Ints::i32>("i32"), defaulted<&Ints::i64>("i64"),
      defaulted<&Ints::f64>("f64"), defaulted<&Ints::size, UsizeCodec>("size"),
  };
  static constexpr RecordDecl decl{"Ints", fields};
  return decl;
}

// A tagged union.
struct Circle {
  double radius = 0;
};
struct Square {
  double side = 0;
  std::string label;
};
// Has no json_record; its variant is read with read_variant_unit, and other members beside the tag
// are ignored.
struct Empty {};
using Shape = std::variant<std::monostate, Circle, Square, Empty>;

const RecordDecl& json_record(Tag<Circle>) {
  static constexpr FieldDecl fields[] = {required<&Circle::radius>("radius")};
  static constexpr RecordDecl decl{"Circle", fields};
  return decl;
}

const RecordDecl& json_record(Tag<Square>) {
  static constexpr FieldDecl fields[] = {required<&Square::side>("side"), defaulted<&Square::label>("label")};
  static constexpr RecordDecl decl{"Square", fields};
  return decl;
}

struct ShapeBox {
  Shape shape;
};

// The value of "kind" is matched against the spellings, and the remaining content goes to that
// row's reader. Circle answers to two spellings, and an unknown kind lists all four in table
// order. std::monostate has no row, so no input can select it.
const TaggedDecl& json_tagged(Tag<Shape>) {
  static constexpr std::string_view circle[] = {"Circle", "circle"};
  static constexpr std::string_view square[] = {"Square"};
  static constexpr std::string_view empty[] = {"Empty"};
  static constexpr TaggedVariant variants[] = {
      {circle, &read_variant_record<Shape, Circle>},
      {square, &read_variant_record<Shape, Square>},
      {empty, &read_variant_unit<Shape, Empty>},
  };
  static constexpr TaggedDecl decl{"Shape", "kind", variants};
  return decl;
}

// A variant whose content is itself a tagged union of the same tag key.
struct Outer {
  Shape inner;
};

const TaggedDecl& json_tagged(Tag<Outer>) {
  static constexpr std::string_view wrap[] = {"Wrap"};
  // content is what is left after the outer tag is taken, so the inner Shape needs a "kind" of its
  // own. out arrives untyped and must point to an Outer; the cast relies on that.
  static constexpr TaggedVariant variants[] = {
      {wrap, [](JsonSource& content, void* out) { return read_json(content, static_cast<Outer*>(out)->inner); }},
  };
  static constexpr TaggedDecl decl{"Outer", "kind", variants};
  return decl;
}

const RecordDecl& json_record(Tag<ShapeBox>) {
  static constexpr FieldDecl fields[] = {required<&ShapeBox::shape>("shape")};
  static constexpr RecordDecl decl{"ShapeBox", fields};
  return decl;
}

// Reads `text` both ways: as text, and parsed first then read as a value.
template <class T>
std::pair<std::string, std::string> errors_both(std::string_view text) {
  // The text must be valid JSON, because the second route reads the parsed value. Success becomes
  // "<ok>", so the returned pair can be compared as plain strings.
  auto from_text = read_json_text<T>(text);
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed) << text;
  auto from_value = read_json_value<T>(*parsed);
  return {from_text ? "<ok>" : from_text.error(), from_value ? "<ok>" : from_value.error()};
}

struct ErrorCase {
  std::string text;
  std::string expected;
};

// from_value may also hold a marker, "<ok>" or the empty string depending on the test, for a text
// that is only read directly.
struct BothCase {
  std::string text;
  std::string from_text;
  std::string from_value;
};

TEST(RecordReader, ObjectFormReadsEveryKind) {
  // Holds an integer for a double, a repeated map key, and one column in object form beside one in
  // array form. For the key k the later "w" wins on both routes.
  const std::string text = R"({"dbColumn":"id","dbType":"int","port":6543,"note":"n","tags":["a","b"],
    "enabled":false,"step":-3,"ratio":2,"labels":{"k":"v","k":"w"},"extra":{"z":1,"a":[1,2]},
    "columns":[{"value":"x"},["y","z"]],"reset":"session","batch":9,"limit":null})";
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 reads the text itself, pass 1 the value parsed from it; the checks below must hold
    // for both.
    auto r = pass == 0 ? read_json_text<Sample>(text) : read_json_value<Sample>(*parse_json(text));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dbColumn, "id");
    EXPECT_EQ(r->dbType, "int");
    EXPECT_EQ(r->port, 6543);
    EXPECT_EQ(r->note, "n");
    EXPECT_EQ(r->tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(r->enabled);
    EXPECT_EQ(r->step, -3);
    EXPECT_EQ(r->ratio, 2.0);
    EXPECT_EQ(r->labels, (std::map<std::string, std::string>{{"k", "w"}}));
    EXPECT_EQ(r->extra.dump(), R"({"z":1,"a":[1,2]})");
    ASSERT_EQ(r->columns.size(), 2u);
    EXPECT_EQ(r->columns[0].value, "x");
    EXPECT_EQ(r->columns[0].alias, "");
    EXPECT_EQ(r->columns[1].alias, "z");
    EXPECT_EQ(r->reset, CounterReset::Session);
    EXPECT_EQ(r->batch, 9u);
    EXPECT_FALSE(r->limit.has_value());
  }
}

TEST(RecordReader, GivenUpValueReadsTheSameAsACopy) {
  const Json original = Json::parse(R"({"dbColumn":"id","note":"n","extra":{"z":[1,2]},"labels":{"a":"b"},
    "columns":[["x","y"]]})");
  auto copied = read_json_value<Sample>(original);
  // The rvalue call may take strings and containers out of its argument, so it gets a copy of its
  // own.
  Json given = original;
  auto moved = read_json_value<Sample>(std::move(given));
  ASSERT_TRUE(copied && moved);
  EXPECT_EQ(moved->dbColumn, "id");
  EXPECT_EQ(moved->note, copied->note);
  EXPECT_EQ(moved->extra, copied->extra);
  EXPECT_EQ(moved->labels, copied->labels);
  EXPECT_EQ(moved->columns[0].alias, "y");
  // A failure on a given-up value must still quote the offending string.
  EXPECT_EQ(read_json_value<Sample>(Json::parse(R"({"dbColumn":"id","port":"x"})")).error(),
            "invalid type: string \"x\", expected u16");
}

TEST(RecordReader, AbsentKeysTakeDefaults) {
  auto r = read_json_text<Sample>(R"({"dbColumn":"id"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dbType, "text");
  EXPECT_EQ(r->port, 5432);
  EXPECT_FALSE(r->note.has_value());
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->batch, 100u);
  EXPECT_TRUE(r->extra.is_null());
}

TEST(RecordReader, UnknownAndMiscasedKeysAreSkipped) {
  // Names match by exact case: if ALIAS were taken for alias, its 1 would be a type error.
  auto with = read_json_text<PivotColumn>(R"({"Value":"no","value":"v","x":{"deep":[1,{"a":null}]},"ALIAS":1})");
  auto without = read_json_text<PivotColumn>(R"({"value":"v"})");
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->value, without->value);
  EXPECT_EQ(with->alias, without->alias);
}

// A value under "extra" is read as a free value; under "EXTRA" (an unknown key) it is
// skipped. Both texts have the same length, so a fault gives one message at one place.
TEST(RecordReader, SkippedValueFailsAsTheReadValueDoes) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"[1,]", "trailing comma at line 1 column 28"},
      {"{\"a\":1,}", "trailing comma at line 1 column 32"},
      {"[[1],[2,\n ]]", "trailing comma at line 2 column 2"},
      {"{\"a\":[{\"b\":1 , }]}", "trailing comma at line 1 column 40"},
      {"[1,", "EOF while parsing a value at line 1 column 27"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 31"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 32"},
      {"[1 2]", "expected `,` or `]` at line 1 column 28"},
      {"[,1]", "expected value at line 1 column 26"},
  };
  for (const auto& c : cases) {
    for (std::string key : {"extra", "EXTRA"}) {
      // The part before the value is 24 bytes, so the value starts at column 25 and the `]` of
      // `[1,]` is at 28. The outer brace is left open, because the fault comes first.
      const std::string text = "{\"dbColumn\":\"d\",\"" + key + "\":" + c.value;
      auto r = read_json_text<Sample>(text);
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), c.error) << text;
    }
  }
}

TEST(RecordReader, HostileNestingUnderUnknownKeyIsSkippedIteratively) {
  // Far beyond the 127 levels allowed for values that are read; skipping is not bound by that
  // limit.
  const std::size_t depth = 200000;
  std::string text = R"({"junk":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"value":"v"})";
  auto r = read_json_text<PivotColumn>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value, "v");
  std::string open = R"({"junk":)" + std::string(depth, '{');
  // `{"junk":` is 8 bytes, so the first brace is column 9, and the second, at 10, stands where a
  // key is due.
  EXPECT_EQ(read_json_text<PivotColumn>(open).error(),
            "key must be a string at line 1 column " + std::to_string(9 + 1));
  std::string unclosed = R"({"value":"v","junk":)" + std::string(depth, '[');
  // The end of input is placed at the last byte, so the column equals the text's length.
  EXPECT_EQ(read_json_text<PivotColumn>(unclosed).error(),
            "EOF while parsing a list at line 1 column " + std::to_string(unclosed.size()));
}

TEST(RecordReader, RecordRuleMessagesFromTextAndFromValue) {
  // From text, a wrong scalar is placed at its last byte, but a wrong container just before its
  // opening bracket: in `{"value":[1]}` the bracket is at 10 and the error at 9. A missing field
  // is placed at the closing brace. A surplus array element also differs by route: text meets "c"
  // and reports trailing characters, while the value route reports the full length, 3.
  const BothCase cases[] = {
      {R"({"alias":"a"})", "missing field `value` at line 1 column 13", "missing field `value`"},
      {R"({"value":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"value":"v","alias":null})", "invalid type: null, expected a string at line 1 column 25",
       "invalid type: null, expected a string"},
      {R"("col")", "invalid type: string \"col\", expected struct PivotColumn at line 1 column 5",
       "invalid type: string \"col\", expected struct PivotColumn"},
      {"7", "invalid type: integer `7`, expected struct PivotColumn at line 1 column 1",
       "invalid type: integer `7`, expected struct PivotColumn"},
      {"[]", "invalid length 0, expected struct PivotColumn with 2 elements at line 1 column 2",
       "invalid length 0, expected struct PivotColumn with 2 elements"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10",
       "invalid length 3, expected fewer elements in array"},
      {R"(["a","b",])", "trailing comma at line 1 column 10", "<ok>"},
      {R"({"value":[1]})", "invalid type: sequence, expected a string at line 1 column 9",
       "invalid type: sequence, expected a string"},
      {R"({"value":{}})", "invalid type: map, expected a string at line 1 column 9",
       "invalid type: map, expected a string"},
      {R"({"value":true})", "invalid type: boolean `true`, expected a string at line 1 column 13",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    // `["a","b",]` is not valid JSON, so there is no value to read and only the text is checked.
    if (c.from_value == "<ok>") {
      EXPECT_EQ(read_json_text<PivotColumn>(c.text).error(), c.from_text) << c.text;
      continue;
    }
    auto [t, v] = errors_both<PivotColumn>(c.text);
    EXPECT_EQ(t, c.from_text) << c.text;
    EXPECT_EQ(v, c.from_value) << c.text;
  }
}

TEST(RecordReader, MissingFieldIsPlacedAtTheClosingBrace) {
  auto [t, v] = errors_both<Sample>(R"({"dbType":"x"})");
  EXPECT_EQ(t, "missing field `dbColumn` at line 1 column 14");
  EXPECT_EQ(v, "missing field `dbColumn`");
}

TEST(RecordReader, DuplicateKeyFailsFromTextButValueKeepsTheLast) {
  const std::string text = R"({"value":"a","value":"b"})";
  // The column is that of the byte before the colon: the key ends at 20 here, and in the last text
  // a space moves it to 21.
  EXPECT_EQ(read_json_text<PivotColumn>(text).error(), "duplicate field `value` at line 1 column 20");
  // Parsing has already merged the two keys, so the record reader sees a single value, "b".
  auto v = read_json_value<PivotColumn>(*parse_json(text));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->value, "b");
  // Raised at the second key, before its (malformed) value is read.
  EXPECT_EQ(read_json_text<PivotColumn>(R"({"value":"a","value" :tru})").error(),
            "duplicate field `value` at line 1 column 21");
}

TEST(RecordReader, PositionalForm) {
  auto one = read_json_text<PivotColumn>(R"(["v"])");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->value, "v");
  EXPECT_EQ(one->alias, "");
  // e and f are filled from their defaults and count as elements 5 and 6, so the failure at g
  // reports length 6 although four were given.
  auto gap = errors_both<Gap>(R"(["a","b","c","d"])");
  EXPECT_EQ(gap.first, "invalid length 6, expected struct Gap with 7 elements at line 1 column 17");
  EXPECT_EQ(gap.second, "invalid length 6, expected struct Gap with 7 elements");
  // b is required, so the array fails right after its one element.
  auto gap_short = errors_both<Gap>(R"(["a"])");
  EXPECT_EQ(gap_short.second, "invalid length 1, expected struct Gap with 7 elements");
  auto full = read_json_text<Gap>(R"(["a","b","c","d",1,2,"g"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->f, 2);
  EXPECT_EQ(full->g, "g");
  EXPECT_EQ(errors_both<One>("[]").second, "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(errors_both<One>(R"(["a","b"])").second, "invalid length 2, expected fewer elements in array");
}

TEST(RecordReader, ObjectOnlyRecordRefusesArrays) {
  auto [t, v] = errors_both<ObjectOnly>(R"(["a"])");
  // The opening bracket is looked at but not consumed, and nothing precedes it, hence column 0.
  EXPECT_EQ(t, "invalid type: sequence, expected struct ObjectOnly at line 1 column 0");
  EXPECT_EQ(v, "invalid type: sequence, expected struct ObjectOnly");
  EXPECT_TRUE(read_json_text<ObjectOnly>(R"({"id":"a"})"));
}

TEST(RecordReader, RecursiveRecords) {
  // The second child is in array form: name "b", a children list holding one node `["c"]`, then
  // the alias object.
  const std::string text = R"({"name":"root","children":[{"name":"a"},["b",[["c"]],{"name":"b2"}]]})";
  auto r = read_json_text<TreeNode>(text);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->children.size(), 2u);
  EXPECT_EQ(r->children[1].children[0].name, "c");
  ASSERT_NE(r->children[1].alias, nullptr);
  EXPECT_EQ(r->children[1].alias->name, "b2");
  EXPECT_EQ(r->alias, nullptr);
  // Column 55 is the brace that closes the second child, not the end of the text.
  auto bad = errors_both<TreeNode>(R"({"name":"root","children":[{"name":"a"},{"children":[]}]})");
  EXPECT_EQ(bad.first, "missing field `name` at line 1 column 55");
  EXPECT_EQ(bad.second, "missing field `name`");
}

TEST(RecordReader, DeepValueNotMadeByTheReaderFailsInsteadOfOverflowing) {
  Json deep = Json::parse(R"({"name":"leaf"})");
  // Builds from the leaf outward, moving the previous tree into its new parent, so the loop makes
  // no deep copy. The value reader has to apply a depth limit of its own here, because this value
  // did not pass through parse_json, which allows 127 levels.
  for (int i = 0; i < 2000; ++i) {
    Json parent = Json::object();
    parent["name"] = "n";
    parent["children"] = Json::array();
    parent["children"].push_back(std::move(deep));
    deep = std::move(parent);
  }
  EXPECT_EQ(read_json_value<TreeNode>(deep).error(), "recursion limit exceeded");
}

TEST(RecordReader, SkippedNumbersAreNotConverted) {
  // A skipped number only needs valid syntax. When a field wants the value it is converted first,
  // so 1e400 fails on range before its type is compared with string.
  auto r = read_json_text<PivotColumn>(R"({"big":1e400,"value":"v"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_json_text<PivotColumn>(R"({"value":1e400})").error(), "number out of range at line 1 column 14");
}

TEST(RecordReader, EmptyObjectOrArrayGivesAllDefaults) {
  for (const char* text : {"{}", "[]", " [ ] "}) {
    auto r = read_json_text<AllDefaults>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->n, 7);
    EXPECT_EQ(r->s, "x");
  }
  auto v = read_json_value<AllDefaults>(Json::array());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->n, 7);
}

TEST(RecordReader, IntegerKindsCheckRangeAndForm) {
  // There are two kinds of refusal: an integer outside the range is an "invalid value", any other
  // form an "invalid type". A float is refused even when whole, as 1.0 and 4.2e1 (described as
  // 42.0) show. 2^64 does not fit the widest integer and has already become a double, so it counts
  // as a wrong type and not as out of range.
  const BothCase cases[] = {
      {R"({"u8":300})", "invalid value: integer `300`, expected u8 at line 1 column 9",
       "invalid value: integer `300`, expected u8"},
      {R"({"u16":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 12",
       "invalid value: integer `70000`, expected u16"},
      {R"({"u16":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 9",
       "invalid value: integer `-1`, expected u16"},
      {R"({"u16":1.5})", "invalid type: floating point `1.5`, expected u16 at line 1 column 10",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"u16":1.0})", "invalid type: floating point `1.0`, expected u16 at line 1 column 10",
       "invalid type: floating point `1.0`, expected u16"},
      {R"({"u16":"5"})", "invalid type: string \"5\", expected u16 at line 1 column 10",
       "invalid type: string \"5\", expected u16"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9",
       "invalid value: integer `-1`, expected u64"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i64":4.2e1})", "invalid type: floating point `42.0`, expected i64 at line 1 column 12",
       "invalid type: floating point `42.0`, expected i64"},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 10",
       "invalid type: string \"1\", expected f64"},
      {R"({"size":-5})", "invalid value: integer `-5`, expected usize at line 1 column 10",
       "invalid value: integer `-5`, expected usize"},
      {R"({"u8":true})", "invalid type: boolean `true`, expected u8 at line 1 column 10",
       "invalid type: boolean `true`, expected u8"},
  };
  for (const auto& c : cases) {
    auto [t, v] = errors_both<Ints>(c.text);
    EXPECT_EQ(t, c.from_text) << c.text;
    EXPECT_EQ(v, c.from_value) << c.text;
  }
  // The bounds themselves are accepted, and an integer is accepted for f64.
  auto ok = read_json_text<Ints>(
      R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,)"
      R"("i64":-9223372036854775808,"f64":-7,"size":18446744073709551615})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->u8, 255);
  EXPECT_EQ(ok->u64, 18446744073709551615ULL);
  EXPECT_EQ(ok->i64, INT64_MIN);
  EXPECT_EQ(ok->f64, -7.0);
}

TEST(RecordReader, ListsAndMapsNeedTheirShape) {
  const BothCase cases[] = {
      {R"({"dbColumn":"c","tags":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 26",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"dbColumn":"c","labels":[]})", "invalid type: sequence, expected a map at line 1 column 25",
       "invalid type: sequence, expected a map"},
      {R"({"dbColumn":"c","labels":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 31",
       "invalid type: integer `1`, expected a string"},
      {R"({"dbColumn":"c","columns":[{"value":"a"},{"value":"b"},{"alias":"c"}]})",
       "missing field `value` at line 1 column 68", "missing field `value`"},
      {R"({"dbColumn":"c","tags":["a" "b"]})", "expected `,` or `]` at line 1 column 29", ""},
  };
  for (const auto& c : cases) {
    // With its comma missing, `["a" "b"]` cannot become a value, so only the text route applies.
    if (c.from_value.empty()) {
      EXPECT_EQ(read_json_text<Sample>(c.text).error(), c.from_text);
      continue;
    }
    auto [t, v] = errors_both<Sample>(c.text);
    EXPECT_EQ(t, c.from_text) << c.text;
    EXPECT_EQ(v, c.from_value) << c.text;
  }
  auto list = read_json_text<std::vector<PivotColumn>>(R"([{"value":"a"}, ["b", "c"]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->at(1).alias, "c");
}

TEST(RecordReader, OptionalFieldTakesNullButMissingElementFails) {
  auto r = read_json_text<Sample>(R"({"dbColumn":"c","note":null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->note.has_value());
  // The array ends where note is due. An optional field may be absent as a key, but unlike a
  // defaulted one it must have its element in an array, so length 3 is refused.
  auto [t, v] = errors_both<Sample>(R"(["c","t",1])");
  EXPECT_EQ(t, "invalid length 3, expected struct Sample with 14 elements at line 1 column 11");
  EXPECT_EQ(v, "invalid length 3, expected struct Sample with 14 elements");
}

TEST(RecordReader, TextErrorsCarryLineAndColumn) {
  // The position is counted on the third line: two spaces, `"port":`, a space and five digits end
  // at column 15.
  const std::string text = "{\n  \"dbColumn\": \"c\",\n  \"port\": 70000\n}";
  EXPECT_EQ(read_json_text<Sample>(text).error(), "invalid value: integer `70000`, expected u16 at line 3 column 15");
  EXPECT_EQ(read_json_text<Sample>("{\n  \"port\": 1\n}").error(), "missing field `dbColumn` at line 3 column 1");
  EXPECT_EQ(read_json_text<Sample>(R"({"dbColumn":"c"} x)").error(), "trailing characters at line 1 column 18");
}

TEST(RecordReader, NestingLimitAppliesToRecordsAndFreeValues) {
  // The record is itself one open level, leaving 126 for the arrays. With 127, the last opening
  // bracket is byte 24 + 127 = 151.
  std::string ok = R"({"dbColumn":"c","extra":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(read_json_text<Sample>(ok));
  std::string deep = R"({"dbColumn":"c","extra":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(read_json_text<Sample>(deep).error(), "recursion limit exceeded at line 1 column 151");
}

TEST(RecordReader, EnumerationFromTextAndValue) {
  // Besides a bare string, an enumeration may be an object with the spelling as its one key and
  // null as the value.
  auto run = read_json_text<CounterReset>(R"({"run":null})");
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, CounterReset::Run);
  EXPECT_EQ(*read_json_value<CounterReset>(Json::parse(R"({"session":null})")), CounterReset::Session);
  // The routes word shape errors differently: for 3 the text route stops with "expected value",
  // and the value route names the type it found. With two keys, text is refused after the first
  // member, at column 11, and the value is refused as a whole for not having a single key.
  const BothCase cases[] = {
      {R"("Run")", "unknown variant `Run`, expected `run` or `session` at line 1 column 5",
       "unknown variant `Run`, expected `run` or `session`"},
      {R"({"run":1})", "invalid type: integer `1`, expected unit at line 1 column 8",
       "invalid type: integer `1`, expected unit"},
      {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {R"({"run":null,"session":null})", "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"daily":null})", "unknown variant `daily`, expected `run` or `session` at line 1 column 8",
       "unknown variant `daily`, expected `run` or `session`"},
  };
  for (const auto& c : cases) {
    auto [t, v] = errors_both<CounterReset>(c.text);
    EXPECT_EQ(t, c.from_text) << c.text;
    EXPECT_EQ(v, c.from_value) << c.text;
  }
  // These are read from text alone; all but the last are not valid JSON and have no parsed form.
  const ErrorCase text_only[] = {
      {R"({"run":null)", "EOF while parsing an object at line 1 column 11"},
      {R"({"run")", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing a value at line 1 column 1"},
      {"{1:null}", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"({"run":[1]})", "invalid type: sequence, expected unit at line 1 column 7"},
  };
  for (const auto& c : text_only) EXPECT_EQ(read_json_text<CounterReset>(c.text).error(), c.expected) << c.text;
  EXPECT_EQ(read_json_text<JoinType>(R"("outer")").error(),
            "unknown variant `outer`, expected one of `inner`, `left`, `first` at line 1 column 7");
  EXPECT_EQ(read_json_text<Lonely>(R"("x")").error(), "unknown variant `x`, expected `only` at line 1 column 3");
  EXPECT_EQ(read_json_value<Nothing>(Json("x")).error(), "unknown variant `x`, there are no variants");
  EXPECT_EQ(read_json_text<Sample>(R"({"dbColumn":"c","reset":"daily"})").error(),
            "unknown variant `daily`, expected `run` or `session` at line 1 column 31");
}

TEST(RecordReader, TaggedUnionByKind) {
  // radius comes before the tag, so it is held back until kind picks the reader; junk is then
  // skipped as an unknown key.
  auto c = read_json_text<Shape>(R"({"radius":2,"kind":"circle","junk":[1]})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(std::get<Circle>(*c).radius, 2.0);
  // In array form the tag is the first element and the rest fill the variant's fields in order:
  // side 3, label "big".
  auto s = read_json_value<Shape>(Json::parse(R"(["Square", 3, "big"])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(std::get<Square>(*s).label, "big");
  auto e = read_json_text<Shape>(R"({"kind":"Empty","whatever":{"a":1}})");
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<Empty>(*e));
  // Faults in content held back from text are placed at the end of the whole union: the bad "x"
  // ends at 29 but is reported at 30. The tag is not counted in lengths, so `["Circle",1,2]` has
  // length 2 where Circle takes 1.
  const BothCase cases[] = {
      {R"({"radius":2})", "missing field `kind` at line 1 column 12", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9",
       "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"Hexagon"})",
       "unknown variant `Hexagon`, expected one of `Circle`, `circle`, `Square`, `Empty` at line 1 column 17",
       "unknown variant `Hexagon`, expected one of `Circle`, `circle`, `Square`, `Empty`"},
      {R"("Circle")", "invalid type: string \"Circle\", expected internally tagged enum Shape at line 1 column 8",
       "invalid type: string \"Circle\", expected internally tagged enum Shape"},
      {"[]", "missing field `kind` at line 1 column 2", "missing field `kind`"},
      {R"({"kind":"Circle"})", "missing field `radius` at line 1 column 17", "missing field `radius`"},
      {R"(["Circle",1,2])", "invalid length 2, expected 1 element in sequence at line 1 column 14",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"Circle","radius":"x"})",
       "invalid type: string \"x\", expected f64 at line 1 column 30", "invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    auto [t, v] = errors_both<Shape>(c.text);
    EXPECT_EQ(t, c.from_text) << c.text;
    EXPECT_EQ(v, c.from_value) << c.text;
  }
  // Held back from text, a repeated key stays and the variant's record refuses it.
  EXPECT_EQ(read_json_text<Shape>(R"({"kind":"Circle","radius":1,"radius":2})").error(),
            "duplicate field `radius` at line 1 column 39");
  // A repeated tag is refused at the end of the second key (column 23), without waiting for the
  // object to close.
  EXPECT_EQ(read_json_text<Shape>(R"({"kind":"Circle","kind":"Square"})").error(),
            "duplicate field `kind` at line 1 column 23");
  auto tag_last = read_json_value<Shape>(Json::parse(R"({"side":2,"label":"x","kind":"Square"})"));
  ASSERT_TRUE(tag_last) << tag_last.error();
  EXPECT_EQ(std::get<Square>(*tag_last).label, "x");
  // Column 57 is the bracket that closes the inner union, so the position stays local to it inside
  // a longer list.
  auto list = errors_both<std::vector<ShapeBox>>(R"([{"shape":{"kind":"Empty"}},{"shape":["Square",1,"a","b"]}])");
  EXPECT_EQ(list.first, "invalid length 3, expected 2 elements in sequence at line 1 column 57");
  EXPECT_EQ(list.second, "invalid length 3, expected 2 elements in sequence");
  auto boxed = read_json_text<ShapeBox>(R"({"shape":{"kind":"Square","side":1}})");
  ASSERT_TRUE(boxed) << boxed.error();
  EXPECT_EQ(std::get<Square>(boxed->shape).side, 1.0);
}

TEST(RecordReader, TaggedContentHidesTheOuterTag) {
  auto [t, v] = errors_both<Outer>(R"({"kind":"Wrap","radius":1})");
  EXPECT_EQ(t, "missing field `kind` at line 1 column 26");
  EXPECT_EQ(v, "missing field `kind`");
  // Each level takes one tag from the front: Wrap, then Circle, and 2 is left for radius.
  auto ok = read_json_value<Outer>(Json::parse(R"(["Wrap","Circle",2])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::get<Circle>(ok->inner).radius, 2.0);
}

TEST(RecordReader, LargeArrayValueReservesAtMostOneMebibyte) {
  EXPECT_EQ(capped_reserve(10, 32), 10u);
  // 2^20 bytes / 32 bytes per element = 32768 elements, far below the count asked for.
  EXPECT_EQ(capped_reserve(1u << 30, 32), 32768u);
  Json many = Json::array();
  // The cap limits the up-front reservation and not the result; the vector must still grow to hold
  // all 100000 strings.
  for (int i = 0; i < 100000; ++i) many.push_back("x");
  auto r = read_json_value<std::vector<std::string>>(many);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 100000u);
}

}  // namespace
}  // namespace kx
