/*
 * Checks the readers that take a file in one piece: JSON documents, XML content and binary files.
 * Most tests build options for a node kind, run `read_rows` on a fixture or a freshly written
 * temporary file, then compare the returned status and rows. JSON path selection and MIME lookup
 * are also called directly with tables of cases, so their edge cases need no file. Error texts are
 * compared almost entirely word for word, so rewording a message in a reader breaks these tests.
 */
#include <gtest/gtest.h>

#include "nodes/file/binary_file_reader.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "nodes/file/json_document_path.hpp"

namespace kx {
namespace whole_file_readers_test {

using test::columns_of;
using test::fixture_path;
using test::options_for;
using test::read_rows;
using test::TempFolder;
using test::text_of;

using Names = std::vector<std::string>;

// `whole` matters when the path lands on an array: false splits it into a row per element, true
// keeps it as a single row.
FileReadOptions json_options(const std::string& path, bool whole) {
  auto o = options_for("json");
  o.json_path = path;
  o.json_whole_value = whole;
  return o;
}

TEST(JsonDocument, ArrayStructureGivesOneRowPerElement) {
  auto each = read_rows(fixture_path("document.json"), json_options("$.data.items", false));
  ASSERT_TRUE(each.status.has_value()) << each.status.error();
  ASSERT_EQ(each.rows.size(), 3u);
  EXPECT_EQ(columns_of(each.rows[0]), (Names{"raw", "content"}));
  EXPECT_EQ(text_of(each.rows[2], "raw"), "{\"n\":3}");

  auto whole = read_rows(fixture_path("document.json"), json_options("$.data.items", true));
  ASSERT_TRUE(whole.status.has_value());
  ASSERT_EQ(whole.rows.size(), 1u);
  EXPECT_EQ(text_of(whole.rows[0], "raw"), "[{\"n\":1},{\"n\":2},{\"n\":3}]");

  // An object is not split even with `whole` false; it yields one row.
  auto object = read_rows(fixture_path("document.json"), json_options("$.data", false));
  ASSERT_EQ(object.rows.size(), 1u);

  // The limit counts emitted rows, so two of the three elements come back. The path also works
  // here without its leading `$.`.
  std::uint64_t remaining = 2;
  auto limited = read_rows(fixture_path("document.json"), json_options("data.items", false), remaining);
  EXPECT_EQ(limited.rows.size(), 2u);
}

TEST(JsonDocument, PathSelection) {
  const Json doc = Json::parse(R"({"items": [10, 20], "data": {"items": [1]}, "top": [[5, 6]]})");
  const Json list = Json::parse(R"([{"a": 1}, 2])");
  struct Case {
    const Json* doc;
    const char* path;
    Json expected;
  };
  // The accepted syntax is lenient: spaces around an index or the path, a plus sign, an empty
  // segment between two dots, and doubled or stray brackets are all tolerated. `top[0]][1]]`
  // therefore still walks [[5, 6]] to [5, 6] and then to 6.
  const Case cases[] = {
      {&doc, "items[ 1 ]", 20},   {&doc, "$.items[+0]", 10},       {&list, "$[0]", Json{{"a", 1}}},
      {&doc, "data..items", Json::array({1})}, {&doc, "$", doc},   {&doc, " $ ", doc},
      {&doc, "top[0][1]", 6},     {&doc, "top[0]][1]]", 6},        {&doc, "top[[0][1]", 6},
  };
  for (const auto& c : cases) {
    auto r = select_json_document_path(*c.doc, c.path);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    // The first star unwraps the result, the second follows the pointer it holds to the selected
    // node.
    EXPECT_EQ(**r, c.expected) << c.path;
  }
}

TEST(JsonDocument, PathErrors) {
  const Json doc = Json::parse(R"({"items": [10, 20], "n": 1})");
  struct Case {
    const char* path;
    const char* error;
  };
  // A bad index is quoted from its opening bracket, without the closing one and with blanks
  // trimmed, so `[ ]` is reported as `[`. Twenty nines exceed 64 bits and count as a bad index,
  // not as out of range. Stepping into the number `n` gives the ordinary missing key or out of
  // range error.
  const Case cases[] = {
      {"items[2]", "JSON path 'items[2]': index 2 out of range"},
      {"items[x]", "JSON path 'items[x]': bad index '[x'"},
      {"items[-1]", "JSON path 'items[-1]': bad index '[-1'"},
      {"items[+]", "JSON path 'items[+]': bad index '[+'"},
      {"items[ ]", "JSON path 'items[ ]': bad index '['"},
      {"items[99999999999999999999]", "JSON path 'items[99999999999999999999]': bad index '[99999999999999999999'"},
      {"missing", "JSON path 'missing': no 'missing' key"},
      {"n.deeper", "JSON path 'n.deeper': no 'deeper' key"},
      {"n[0]", "JSON path 'n[0]': index 0 out of range"},
  };
  for (const auto& c : cases) {
    auto r = select_json_document_path(doc, c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(JsonDocument, FileErrors) {
  TempFolder tmp;
  const std::string bad_json = tmp.write("bad.json", "{\"a\": }");
  auto r = read_rows(bad_json, json_options("$", true));
  ASSERT_FALSE(r.status.has_value());
  // Only the prefix is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(r.status.error().starts_with("'" + bad_json + "' is not valid JSON: ")) << r.status.error();

  // Offsets count from zero and include the opening quote: quote, c, a, f fill bytes 0 to 3, so
  // the lone 0xE9 is byte 4.
  auto undecodable = read_rows(tmp.write("latin.json", "\"caf\xE9\""), json_options("$", true));
  ASSERT_FALSE(undecodable.status.has_value());
  EXPECT_EQ(undecodable.status.error(), "the file is not valid UTF-8 (byte 4): choose the right encoding in the panel");

  auto path_error = read_rows(fixture_path("document.json"), json_options("data.none", false));
  ASSERT_FALSE(path_error.status.has_value());
  EXPECT_EQ(path_error.status.error(), "JSON path 'data.none': no 'none' key");
  EXPECT_TRUE(path_error.rows.empty());

  auto missing = read_rows("/nonexistent/kx/doc.json", json_options("$", true));
  EXPECT_EQ(missing.status.error(), "cannot read '/nonexistent/kx/doc.json': No such file or directory");
}

TEST(XmlContent, Utf16FileIsOneDecodedRow) {
  auto o = options_for("xml");
  o.encoding = "utf-16";
  auto r = read_rows(fixture_path("utf16le.xml"), o);
  ASSERT_TRUE(r.status.has_value());
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(columns_of(r.rows[0]), (Names{"content"}));
  EXPECT_EQ(text_of(r.rows[0], "content"), "<a/>");

  auto as_utf8 = read_rows(fixture_path("utf16le.xml"), options_for("xml"));
  EXPECT_EQ(as_utf8.status.error(), "the file is not valid UTF-8 (byte 0): choose the right encoding in the panel");
}

TEST(BinaryFile, MimeTypeFromTheLastDot) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // Matching ignores case and uses only the text after the last dot, so `archive.tar.gz` is looked
  // up as `gz`. No extension, or an empty one after a trailing dot, falls back to the generic
  // type.
  const Case cases[] = {
      {"/in/REPORT.PDF", "application/pdf"},    {"/in/archive.tar.gz", "application/gzip"},
      {"/in/noext", "application/octet-stream"}, {"/in/photo.JPeG", "image/jpeg"},
      {"/in/page.htm", "text/html"},             {"/in/book.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"/in/trailing.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.mime) << c.path;
}

TEST(BinaryFile, BytesAsHexOrBase64) {
  TempFolder tmp;
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once.
  const std::string path = tmp.write("two.bin", std::string("\x00\x0A", 2));
  auto hex_options = options_for("binary");
  hex_options.binary_hex = true;
  auto hex = read_rows(path, hex_options);
  ASSERT_TRUE(hex.status.has_value());
  ASSERT_EQ(hex.rows.size(), 1u);
  EXPECT_EQ(columns_of(hex.rows[0]), (Names{"data", "mime_type", "size"}));
  EXPECT_EQ(text_of(hex.rows[0], "data"), "000a");
  EXPECT_EQ(test::typed(*row_get(hex.rows[0], "size")), test::typed(Value{std::int64_t{2}}));

  // The `pdf_binary` kind reports the PDF type although the path ends in `.bin`. Bytes 00 0A fill
  // three base64 characters, `AAo`, plus one pad.
  auto b64 = read_rows(path, options_for("pdf_binary"));
  EXPECT_EQ(text_of(b64.rows.at(0), "data"), "AAo=");
  EXPECT_EQ(text_of(b64.rows.at(0), "mime_type"), "application/pdf");

  // An empty file still produces a row, with empty data and an integer size of 0.
  auto empty = read_rows(fixture_path("empty.csv"), options_for("binary"));
  EXPECT_EQ(text_of(empty.rows.at(0), "data"), "");
  EXPECT_EQ(text_of(empty.rows.at(0), "mime_type"), "text/csv");
  EXPECT_EQ(test::typed(*row_get(empty.rows.at(0), "size")), "Int 0");

  // With a limit of zero even this single-row reader emits nothing.
  std::uint64_t none_wanted = 0;
  EXPECT_TRUE(read_rows(path, options_for("binary"), none_wanted).rows.empty());
}

}  // namespace
}  // namespace kx
