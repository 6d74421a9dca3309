// A final answer turned into rows by response type: items at a JSON path, chosen
// members, raw and parsed bodies, base64 bytes, text in the content type's charset,
// and the four response fields every row starts with.
#include "connect/http/response_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/values/value_text.hpp"

namespace kx {
namespace response_rows_test {

HttpResponse answer(std::uint16_t status, std::string body, std::string type = "application/json") {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.latency_ms = 12;
  // "x-a" appears twice and "x-bin" holds bytes outside ASCII. The last test of this file shows
  // what becomes of them in the headers field: the later "x-a" wins and "x-bin" turns into an
  // empty string.
  r.headers = {{"content-type", std::move(type)}, {"x-a", "1"}, {"x-bin", "caf\xC3\xA9"}, {"x-a", "2"}};
  return r;
}

// "name=text" per field after the four response fields.
std::vector<std::string> rendered(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string line;
    // Starts at 4 to leave out the response fields. An item member that replaces one of them lands
    // in those first four columns too, which is why the second item at "$.data" is rendered as
    // "id=2" without its status_code.
    for (std::size_t i = 4; i < row.values.size(); ++i) {
      // The comma depends on the line being empty, which holds for the first field only, as each
      // field adds at least its "=".
      line += fmt::format("{}{}={}", line.empty() ? "" : ",", row.schema->columns[i], value_to_text(row.values[i]));
    }
    out.push_back(line);
  }
  return out;
}

TEST(ResponseToRows, ByResponseType) {
  const std::string data = R"({"data":[{"id":1,"x":2},{"id":2,"status_code":"mine"}],"s":"text","n":[3,4]})";
  // An item that is no object goes into a column named "value". A custom field that is missing
  // gives an empty value, and the entry 7, which is no object, is skipped. With repeated keys the
  // last one counts, even if it lacks the path. JSON that breaks off late gives no rows at all,
  // not the items read so far. 18446744073709551615 does not fit a signed 64-bit integer and shows
  // as the nearest double, 18446744073709551616. For pdf the bytes 25 50 00 become "JVAA".
  struct Case {
    const char* name;
    HttpResponseSettings settings;
    HttpResponse response;
    std::vector<std::string> rows;
  } cases[] = {
      {"items at a path", {.json_path = "$.data"}, answer(200, data), {"id=1,x=2", "id=2"}},
      {"chosen members", {.json_path = "data", .custom_fields = R"([{"name":"id"},{"name":"missing"},7])"},
       answer(200, data), {"id=1,missing=", "id=2,missing="}},
      {"a string item", {.json_path = "$.s"}, answer(200, data), {"value=text"}},
      {"number items", {.json_path = "$.n"}, answer(200, data), {"value=3", "value=4"}},
      {"empty list", {}, answer(200, "[]"), {}},
      {"null", {}, answer(200, "null"), {}},
      {"a path that finds nothing", {.json_path = "$.none"}, answer(200, data), {}},
      {"an HTML page", {}, answer(502, "<html>bad gateway</html>", "text/html"), {}},
      {"items that change their members", {}, answer(200, R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5},{"a":6,"a":7}])"),
       {"a=1,b=2", "b=3,a=4", "a=5", "a=7"}},
      {"a repeated key: its last value", {.json_path = "$.d.e"},
       answer(200, R"({"d":{"e":[1]},"x":{"e":[2]},"d":{"e":[3,4]}})"), {"value=3", "value=4"}},
      {"a repeated key whose last value lacks the path", {.json_path = "$.d.e"},
       answer(200, R"({"d":{"e":[1]},"d":{"f":2}})"), {}},
      {"JSON that breaks after the items", {}, answer(200, R"([{"a":1}] x)"), {}},
      {"big and negative integers, floats, nested values", {},
       answer(200, R"([{"u":18446744073709551615,"n":-3,"f":1.5,"t":true,"o":{"k":[1]},"z":null}])"),
       {"u=18446744073709551616,n=-3,f=1.5,t=true,o={\"k\":[1]},z="}},
      {"a 404 with a JSON body", {}, answer(404, R"({"error":"nope"})"), {"error=nope"}},
      {"json_raw of HTML", {.response_type = "json_raw"}, answer(200, "<p>", "text/html"), {"body=<p>,body_parsed="}},
      {"json_raw of JSON", {.response_type = "json_raw"}, answer(200, R"({"a":1})"), {R"(body={"a":1},body_parsed={"a":1})"}},
      {"pdf bytes", {.response_type = "pdf"}, answer(200, std::string("%P\x00", 3)), {"content=JVAA,content_length=3"}},
      {"latin-1 text", {.response_type = "text"}, answer(200, "caf\xE9", "text/plain; charset=ISO-8859-1"),
       {"body=caf\xC3\xA9"}},
      {"broken UTF-8 text", {.response_type = "xml"}, answer(200, "a\xFF", "text/xml"), {"body=a\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The meta is made from the same response first and handed in beside it.
    const auto rows = response_to_rows(c.response, http_response_meta(c.response), c.settings);
    EXPECT_EQ(rendered(rows), c.rows);
  }
}

TEST(ResponseToRows, ResponseFieldsComeFirstAndItemsMayReplaceThem) {
  // The item brings its own status_code as a string, where the response has the number 201.
  const HttpResponse r = answer(201, R"([{"status_code":"mine","id":5}])", "application/json; charset=utf-8");
  const auto rows = response_to_rows(r, http_response_meta(r), HttpResponseSettings{});
  ASSERT_EQ(rows.size(), 1u);
  const Row& row = rows[0];
  // The replaced column keeps its place at the front, and only "id" is appended.
  EXPECT_EQ(row.schema->columns, (std::vector<std::string>{"status_code", "content_type", "latency_ms", "headers", "id"}));
  // The replacement changes the type as well: the column now holds a string, so code that reads it
  // as an integer would fail here.
  EXPECT_EQ(std::get<std::string>(row.values[0]), "mine");
  EXPECT_EQ(std::get<std::string>(row.values[1]), "application/json; charset=utf-8");
  EXPECT_EQ(std::get<std::int64_t>(row.values[2]), 12);
  EXPECT_EQ(std::get<Json>(row.values[3]).dump(),
            R"({"content-type":"application/json; charset=utf-8","x-a":"2","x-bin":""})");
}

}  // namespace response_rows_test
}  // namespace kx
