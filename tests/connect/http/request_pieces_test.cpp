// The pieces of one HTTP request: the body by mode and method, "${field}" placeholders
// (raw, percent-encoded for URLs, JSON-escaped for templates), the Link header's next
// page and the dotted JSON path.
#include "connect/http/request_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace request_pieces_test {

// Takes the pairs by value so that each Value can be moved into the row instead of copied. Names
// are set in list order, and the default JSON body test depends on that order.
Row fields(std::vector<std::pair<std::string, Value>> values) {
  Row row = row_new();
  for (auto& [name, value] : values) row_set(row, name, std::move(value));
  return row;
}

TEST(BuildRequestBody, ModesAndMethods) {
  // Each column feeds one body mode. "bin" is valid base64 for the bytes 00 01 02 with spaces
  // around it, "bad" is base64 without its padding, and "b" holds a quote so that JSON escaping
  // shows in the result.
  const Row row = fields({{"a", Value(std::int64_t{1})},
                          {"b", Value(std::string("x\"y"))},
                          {"raw", Value(std::string("plain text"))},
                          {"bin", Value(std::string("  AAEC  "))},
                          {"bad", Value(std::string("AAE"))}});
  struct Case {
    const char* name;
    std::string method;
    HttpBodySettings settings;
    // Points at one of the two local rows, so both must stay alive until the loop has finished.
    const Row* row;
    std::optional<std::string> body;  // none: no body
    std::string content_type;
  };
  const Row empty = row_new();
  HttpBodySettings raw{.input_body_mode = "raw", .input_raw_field = "raw"};
  // An empty field name is not an error: the request still goes out with a body of length zero and
  // type text/plain, unlike mode "none", where an empty body means no body at all.
  HttpBodySettings raw_missing{.input_body_mode = "raw", .input_raw_field = ""};
  HttpBodySettings none_empty{.input_body_mode = "none"};
  // The quotes around ${b} belong to the template, since JSON escaping adds backslashes but no
  // quotes of its own. ${a} stands unquoted and so yields the number 1. The explicit content type
  // is passed on unchanged.
  HttpBodySettings none_body{.input_body_mode = "none", .body = R"({"b":"${b}","n":${a}})", .content_type = "text/x"};
  HttpBodySettings json_template{.input_body_mode = "json", .input_body_template = R"({"v":"${b}"})"};
  HttpBodySettings binary{.input_body_mode = "binary", .input_binary_field = "bin"};
  // Mode names are case-sensitive: "JSON" is not "json" and counts as unknown, which gives no body
  // rather than an error.
  HttpBodySettings unknown{.input_body_mode = "JSON"};
  const Case cases[] = {
      {"GET never has a body", "GET", raw, &row, std::nullopt, ""},
      {"DELETE never has a body", "DELETE", binary, &row, std::nullopt, ""},
      {"default mode with fields is json, in column order", "POST", HttpBodySettings{}, &row,
       R"({"a":1,"b":"x\"y","raw":"plain text","bin":"  AAEC  ","bad":"AAE"})", "application/json"},
      {"default mode without fields is none", "POST", HttpBodySettings{}, &empty, std::nullopt, ""},
      {"raw", "PUT", raw, &row, "plain text", "text/plain"},
      {"raw without a field name sends an empty body", "POST", raw_missing, &row, "", "text/plain"},
      {"none with an empty body sends nothing", "POST", none_empty, &row, std::nullopt, ""},
      {"none fills placeholders JSON-escaped", "PATCH", none_body, &row, R"({"b":"x\"y","n":1})", "text/x"},
      {"json template", "POST", json_template, &row, R"({"v":"x\"y"})", "application/json"},
      {"binary trims and decodes", "POST", binary, &row, std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"an unknown mode sends nothing", "POST", unknown, &row, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = build_request_body(c.method, c.settings, *c.row);
    ASSERT_TRUE(body) << body.error();
    // The outer result tells success from failure, the inner optional tells a body from none. This
    // has to be an ASSERT, because the lines below dereference the inner optional when the case
    // expects a body.
    ASSERT_EQ(body->has_value(), c.body.has_value());
    if (!c.body) continue;
    EXPECT_EQ((*body)->body, *c.body);
    // A body without a content type compares as an empty string.
    EXPECT_EQ((*body)->content_type.value_or(""), c.content_type);
  }
  // "AAE" has three characters where base64 needs groups of four, so decoding fails. The message
  // must name the field, and the decoder's own reason may follow the prefix.
  HttpBodySettings unpadded{.input_body_mode = "binary", .input_binary_field = "bad"};
  auto failed = build_request_body("POST", unpadded, row);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("body binary: invalid base64 in field 'bad': ")) << failed.error();
}

TEST(ExpandDollarPlaceholders, EscapesByPlace) {
  // The values carry characters that would change the meaning of the place they are put in: an
  // extra query parameter, a closing quote, a line break that would begin a new header.
  const Row row = fields({{"n", Value(std::int64_t{7})},
                          {"q", Value(std::string("a&admin=1"))},
                          {"quote", Value(std::string("say \"hi\""))},
                          {"crlf", Value(std::string("x\r\nX-Admin: 1"))},
                          {"with space", Value(std::string("s"))}});
  // With Url, "a&admin=1" becomes "a%26admin%3D1" and stays one parameter value. An unknown name
  // gives an empty string. Text without a closing brace is kept as it stands, and so is "$ {n}".
  // Names are not trimmed: "${with space}" finds its field, while "${ n}" looks for " n" and finds
  // nothing.
  struct Case {
    std::string text;
    PlaceholderEscape escape;
    std::string expected;
  } cases[] = {
      {"id=${n}&x=${missing}.", PlaceholderEscape::None, "id=7&x=."},
      {"/items?q=${q}", PlaceholderEscape::Url, "/items?q=a%26admin%3D1"},
      {"/p/${crlf}", PlaceholderEscape::Url, "/p/x%0D%0AX-Admin%3A%201"},
      {R"({"v":"${quote}"})", PlaceholderEscape::Json, R"({"v":"say \"hi\""})"},
      {R"({"h":"${crlf}"})", PlaceholderEscape::Json, R"({"h":"x\r\nX-Admin: 1"})"},
      {"open ${n and ${ never", PlaceholderEscape::None, "open ${n and ${ never"},
      {"${with space}|${ n}", PlaceholderEscape::None, "s|"},
      {"città ${n} ünd", PlaceholderEscape::None, "città 7 ünd"},
      {"no placeholder $ {n}", PlaceholderEscape::Url, "no placeholder $ {n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_dollar_placeholders(c.text, row, c.escape), c.expected) << c.text;
}

// A "${NAME}" no row field fills takes the run's variable: as written in a URL (a
// base address), JSON-escaped in a JSON text; a row field of the same name wins.
TEST(ExpandDollarPlaceholders, VariablesWhereNoFieldIs) {
  const Row row = fields({{"n", Value(std::int64_t{7})}});
  // "n" is both a field and a variable, to show which of the two is taken.
  const PlaceholderValues variables{{"BASE", "http://h:8/a b"}, {"Q", "say \"hi\""}, {"n", "variable"}};
  // The Url escape applies to row fields but not to variables: BASE keeps its "://" and even its
  // space, which encoding would have turned into %3A%2F%2F and %20.
  EXPECT_EQ(expand_dollar_placeholders("${BASE}/x/${n}", row, PlaceholderEscape::Url, variables), "http://h:8/a b/x/7");
  // In JSON text variables are escaped like fields, so the quotes in Q cannot end the string.
  // "none" is neither a field nor a variable and becomes empty.
  EXPECT_EQ(expand_dollar_placeholders(R"({"q":"${Q}","m":"${none}"})", row, PlaceholderEscape::Json, variables),
            R"({"q":"say \"hi\"","m":""})");
}

TEST(NextLinkUrl, PicksTheNextEntry) {
  // The entry is chosen by its rel value, quoted or bare, and not by its position. "NEXT" does not
  // match, so the comparison is case-sensitive. An entry without angle brackets is skipped and the
  // search goes on. "<>" gives an empty URL, which differs from nullopt: the entry was there.
  struct Case {
    std::string link;
    std::optional<std::string> next;
  } cases[] = {
      {R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")", "https://a/x?page=3"},
      {"<https://a/x?page=2>; rel=next", "https://a/x?page=2"},
      {R"(<https://a/1>; rel="prev", <https://a/9>; rel="last")", std::nullopt},
      {R"(<>; rel="next")", ""},
      {R"(rel="next"; no brackets, <https://a/2>; rel="next")", "https://a/2"},
      {R"(<https://a/2>; rel="NEXT")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(next_link_url(c.link), c.next) << c.link;
}

TEST(JsonPathValue, DottedMembersOnly) {
  const Json doc = Json::parse(R"({"meta":{"next_cursor":"c2","n":[1,2]},"data":[{"id":1}]})");
  // Spaces around the path are ignored, and so is the leading "$".
  EXPECT_EQ(json_path_value(doc, " $.meta.next_cursor "), Json("c2"));
  // No dot is needed after "$", and the empty segment between two dots is dropped, so this reads
  // as meta, then n.
  EXPECT_EQ(json_path_value(doc, "$meta..n"), Json::parse("[1,2]"));
  // A path without segments selects the whole document.
  EXPECT_EQ(json_path_value(doc, "$"), doc);
  EXPECT_EQ(json_path_value(doc, ""), doc);
  // Arrays are not indexed. The path does split into "data" and "0", as checked below, but "0" is
  // looked up as a member name and an array has none.
  EXPECT_EQ(json_path_value(doc, "$.data.0"), std::nullopt);
  EXPECT_EQ(json_path_value(doc, "$.meta.none"), std::nullopt);
  // Going on below a string gives nullopt instead of throwing.
  EXPECT_EQ(json_path_value(doc, "$.meta.next_cursor.deeper"), std::nullopt);
  EXPECT_EQ(json_path_segments(" $data..items. "), (std::vector<std::string>{"data", "items"}));
  EXPECT_EQ(json_path_segments("$.data.0"), (std::vector<std::string>{"data", "0"}));
  EXPECT_TRUE(json_path_segments("$").empty());
}

}  // namespace request_pieces_test
}  // namespace kx
