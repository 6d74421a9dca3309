/*
 * Tests a JSON reader that takes its text in pieces, follows a path into the document and passes
 * the values found there to a callback. `pieces_of` supplies the pieces and `take` gathers what
 * the callback receives, next to the outcome of the read. A path that leads nowhere is a
 * successful read with `found` false; broken text, exceeded limits and failing input are errors of
 * different kinds. `parse_json_data` covers the simpler case of a complete text read into one
 * value.
 */
#include "engine/json/json_data_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// The text handed over `piece` bytes at a time, so every value crosses pieces.
TextPieces pieces_of(const std::string& text, std::size_t piece) {
  // The position is shared, so copies of the returned function continue from the same place
  // instead of starting over.
  auto at = std::make_shared<std::size_t>(0);
  // Holds the text by reference and returns views into it, so the caller's string must outlive the
  // reading.
  return [&text, piece, at]() -> std::expected<std::string_view, std::string> {
    // Eight bytes with `piece` 3 come as 3, 3 and 2; after that `n` is 0 and the empty view tells
    // the reader that the text has ended.
    const std::size_t n = std::min(piece, text.size() - *at);
    std::string_view out(text.data() + *at, n);
    *at += n;
    return out;
  };
}

std::vector<JsonPathStep> path(std::initializer_list<JsonPathStep> steps) { return steps; }
// The last member tells the two kinds of step apart: false for a key, true for an index. The half
// that isn't used is left empty or zero.
JsonPathStep key(std::string name) { return {std::move(name), 0, false}; }
JsonPathStep at(std::uint64_t i) { return {"", i, true}; }

// Values received before a failure stay in `values`, even when `read` holds an error.
struct Taken {
  std::expected<JsonDataRead, JsonDataError> read;
  std::vector<std::string> values;  // compact texts
};

Taken take(const std::string& text, JsonDataQuery query, std::size_t piece = 3) {
  Taken out{JsonDataRead{}, {}};
  auto input = pieces_of(text, piece);
  // Returning true asks for the next value. Each one is kept as compact text, which makes
  // comparison simple and shows the order of its keys.
  out.read = read_json_data(input, query, [&](Json&& v) {
    out.values.push_back(v.dump());
    return true;
  });
  return out;
}

// The path `items`, 1, `b` reaches `[3,4]`, so `Elements` gives 3 and 4 separately. `Nothing`
// still follows the path and reports `found`, but hands over no value.
TEST(JsonDataReader, HandsOverTheValuesThePathAsksFor) {
  const std::string doc = R"({"head":{"n":1},"items":[{"a":1},{"a":2,"b":[3,4]},5],"tail":"x"})";
  struct Case {
    std::vector<JsonPathStep> path;
    JsonTake take;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {{}, JsonTake::Whole, {doc}},
      {path({key("items")}), JsonTake::Elements, {R"({"a":1})", R"({"a":2,"b":[3,4]})", "5"}},
      {path({key("items")}), JsonTake::FirstElement, {R"({"a":1})"}},
      {path({key("items")}), JsonTake::Whole, {R"([{"a":1},{"a":2,"b":[3,4]},5])"}},
      {path({key("items"), at(1), key("b")}), JsonTake::Elements, {"3", "4"}},
      {path({key("head")}), JsonTake::Elements, {R"({"n":1})"}},  // not a list: the value itself
      {path({key("tail")}), JsonTake::Elements, {R"("x")"}},
      {path({key("items")}), JsonTake::Nothing, {}},
  };
  for (const Case& c : cases) {
    // One byte at a time splits every longer token, 7 cuts at uneven places, and 4096 delivers the
    // whole document at once; the results must be the same.
    for (std::size_t piece : {1u, 7u, 4096u}) {
      Taken t = take(doc, JsonDataQuery{c.path, c.take, {}}, piece);
      ASSERT_TRUE(t.read) << t.read.error().text();
      EXPECT_TRUE(t.read->found);
      EXPECT_EQ(t.values, c.values) << "piece " << piece;
    }
  }
}

// `missed_step` counts from zero. For `a`, `b`, index 2, the list `[1,2]` ends at index 1, so step
// 2 is the one that misses. A step of the wrong kind has its own reason: a key into a text gives
// `NotObject`, an index into an object gives `NotArray`.
TEST(JsonDataReader, TellsWhichStepLedNowhere) {
  const std::string doc = R"({"a":{"b":[1,2]},"s":"t"})";
  struct Case {
    std::vector<JsonPathStep> path;
    std::size_t step;
    JsonPathMiss miss;
  };
  const std::vector<Case> cases = {
      {path({key("x")}), 0, JsonPathMiss::NoMember},
      {path({key("a"), key("c")}), 1, JsonPathMiss::NoMember},
      {path({key("a"), key("b"), at(2)}), 2, JsonPathMiss::IndexOutOfRange},
      {path({key("s"), key("t")}), 1, JsonPathMiss::NotObject},
      {path({key("a"), at(0)}), 1, JsonPathMiss::NotArray},
  };
  for (const Case& c : cases) {
    Taken t = take(doc, JsonDataQuery{c.path, JsonTake::Elements, {}});
    ASSERT_TRUE(t.read) << t.read.error().text();
    EXPECT_FALSE(t.read->found);
    EXPECT_EQ(t.read->missed_step, c.step);
    EXPECT_EQ(t.read->miss, c.miss);
    EXPECT_TRUE(t.values.empty());
  }
}

TEST(JsonDataReader, ReadsValuesAsTheEngineHoldsThem) {
  struct Case {
    std::string text;
    std::string expected;  // dump of the value read
  };
  const std::vector<Case> cases = {
      {"[1e400,-1e400,1e-400,2.5]", "[null,null,0.0,2.5]"},  // infinities dump as null
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},  // beyond 64 bits: a float
      {R"({"k":1,"j":2,"k":3})", R"({"k":3,"j":2})"},       // first position, last value
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {" [ ] ", "[]"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_data(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->dump(), c.expected) << c.text;
  }
  // The dump above shows null for an infinity as well as for a real null, so the value itself is
  // examined here.
  auto inf = parse_json_data("1e400");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(inf->is_number_float());
  EXPECT_EQ(inf->get<double>(), std::numeric_limits<double>::infinity());
}

TEST(JsonDataReader, RefusesBrokenTextWithItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"("\ud800")", "a \\u escape holds half of a surrogate pair without its other half (not a character) at line 1 column 2"},
      {R"(["x\udc00"])", "a \\u escape holds half of a surrogate pair without its other half (not a character) at line 1 column 11"},
      {"[1,\n2,\n", "the document is truncated: it ends inside an open value at line 3 column 1"},
      {"{\"a\":1}}", "unexpected text after the document's value at line 1 column 8"},
      {"[01]", "expected ',' or ']' after a list element at line 1 column 3"},
      {"[1.]", "a number needs a digit after its decimal point at line 1 column 4"},
      {"[-]", "invalid value at line 1 column 3"},
      {"", "the document is empty at line 1 column 1"},
      {std::string("[1]\0", 4), "a NUL byte in the document at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_data(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().kind, JsonDataFailure::Syntax);
    EXPECT_EQ(value.error().text(), c.error) << c.text;
  }
}

TEST(JsonDataReader, LimitsAreCheckedWhileReading) {
  DocumentLimits limits;
  limits.max_value_bytes = 1 << 20;
  limits.max_depth = 5;
  // One byte over the limit: 1048577 characters against 1048576.
  const std::string big = "[\"" + std::string((1 << 20) + 1, 'x') + "\"]";
  auto value = parse_json_data(big, limits);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind, JsonDataFailure::Limit);
  EXPECT_EQ(value.error().message,
            "a text value is longer than the limit of 1 MB (raise it with the setting 'maxValueMB')");
  // Far past the limit, the reading stops before the value is whole.
  const std::string huge = "[\"" + std::string(8 << 20, 'x');
  auto cut = parse_json_data(huge, limits);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, JsonDataFailure::Limit);
  // The text is 8 MB and lacks its closing quote, so a reader that collected the value first would
  // report truncation, or a place near 8 MB. An error before 2 MB shows that the limit is applied
  // while the value grows.
  EXPECT_LT(cut.error().byte, std::uint64_t{2} << 20);

  // Exactly five levels are accepted; the sixth opening bracket, at column 6, is refused.
  EXPECT_TRUE(parse_json_data("[[[[[1]]]]]", limits));
  auto deep = parse_json_data("[[[[[[1]]]]]]", limits);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(),
            "the document nests deeper than the limit of 5 levels (raise it with the setting 'maxDepth') at line 1 "
            "column 6");
}

// Values are handed over as soon as they are complete, so 1 and 2 have already reached the
// callback when the second call fails. A caller must be ready to discard them. The input's message
// is passed on without a line and column.
TEST(JsonDataReader, AnInputErrorEndsTheReadingAsItCame) {
  int calls = 0;
  TextPieces input = [&]() -> std::expected<std::string_view, std::string> {
    if (calls++ == 0) return std::string_view("[1,2,");
    return std::unexpected(std::string("the file is not valid UTF-8 (byte 5)"));
  };
  std::vector<std::string> seen;
  auto read = read_json_data(input, JsonDataQuery{{}, JsonTake::Elements, {}}, [&](Json&& v) {
    seen.push_back(v.dump());
    return true;
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, JsonDataFailure::Input);
  EXPECT_EQ(read.error().text(), "the file is not valid UTF-8 (byte 5)");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

TEST(JsonDataReader, ASinkThatStopsEndsTheReading) {
  const std::string doc = "[1,2,3,";  // never read to its broken end
  int taken = 0;
  auto input = pieces_of(doc, 2);
  // Returns true for the first value and false for the second. Stopping is a success marked by
  // `stopped`; reading on would reach the open list and give an error.
  auto read = read_json_data(input, JsonDataQuery{{}, JsonTake::Elements, {}}, [&](Json&&) { return ++taken < 2; });
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(read->stopped);
  EXPECT_EQ(taken, 2);
}

// Stricter than reading a whole document, where the last value of a repeated key wins. Elements of
// the first `items` may already have been handed over, so a later one could no longer replace
// them.
TEST(JsonDataReader, ARepeatedKeyOnThePathIsRefused) {
  Taken t = take(R"({"items":[1],"items":[2]})", JsonDataQuery{path({key("items")}), JsonTake::Elements, {}});
  ASSERT_FALSE(t.read);
  EXPECT_NE(t.read.error().message.find("the key 'items' appears twice"), std::string::npos);
}

}  // namespace
}  // namespace kx
