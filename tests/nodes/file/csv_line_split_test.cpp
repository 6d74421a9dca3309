// The quick paths of the delimited-text reader against its general rules: the
// one-line split into views against the general split, and whole files read with
// the quick split against the same files read with the general split only.
#include "nodes/file/csv_line_split.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nodes/file/csv_reader.hpp"
#include "nodes/file/file_reader_test_support.hpp"
#include "engine/text/utf8.hpp"

namespace kx {
namespace csv_line_split_test {

using Names = std::vector<std::string>;

CsvReader reader_with(char32_t delimiter, std::optional<char32_t> quote, std::optional<char32_t> escape) {
  CsvReader r;
  utf8_append(r.delimiter, delimiter);
  if (quote) utf8_append(r.quote, *quote);
  if (escape && escape != quote) utf8_append(r.escape, *escape);
  r.line_bytes = csv_line_bytes(r.delimiter, r.quote, r.escape);
  return r;
}

TEST(CsvLineSplit, QuickFieldsEqualTheGeneralSplit) {
  struct Case {
    std::string line;
    bool quick;  // split here, not left to the general split
  };
  const Case cases[] = {
      {"a,b,c", true},
      {"  a , b\t,\tc  ", true},
      {"\xC2\xA0" "a\xE3\x80\x80,\xE2\x80\x83" "b", true},       // white space that is not ASCII
      {"caf\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC", true},              // text that is not ASCII
      {"\xC2\xA0\xC3\xA9\xC2\xA0,x", true},
      {",,", true},
      {"", true},
      {"a,", true},
      {"\"x, y\",z", true},
      {"\"\",\"\"", true},
      {"  \"  spaced  \"  ,z", false},                             // text after the closing quote
      {"\xC2\xA0\"q\",z", true},                                   // a quote after white space opens
      {"\"a\"\"b\",c", false},                                     // doubled quote
      {"\"a\\\"b\",c", false},                                     // escaped quote
      {"\"a\\b\",c", false},                                       // escape byte inside quotes
      {"a\\b,c", true},                                            // escape byte outside quotes is text
      {"ab\"c\",d", false},                                        // a quote inside a field is text
      {"\"x\"y,z", false},
      {"\"open, and on", false},                                   // goes on to the next line
      {"1,2024-05-06,Lea Kovac,lea.kovac99@mail.eu,Nantes,paid,10,120.79,1207.90,\"fragile, handle with care\"",
       true},
  };
  const CsvReader settings[] = {
      reader_with(U',', U'"', U'\\'),
      reader_with(U',', U'"', U'"'),
      reader_with(U',', std::nullopt, std::nullopt),
      reader_with(U',', U'\'', U'\\'),
  };
  for (const CsvReader& r : settings) {
    ASSERT_TRUE(r.line_bytes.has_value());
    for (const Case& c : cases) {
      Names general;
      const bool whole = split_csv_record(c.line, r, general);
      std::vector<std::string_view> views;
      const bool quick = split_csv_line(c.line, *r.line_bytes, views);
      const std::string what = c.line + " quote=" + r.quote + " escape=" + r.escape;
      if (r.quote == "\"" && r.escape == "\\") {
        EXPECT_EQ(quick, c.quick) << what;
      }
      if (!quick) continue;
      EXPECT_TRUE(whole) << what;
      EXPECT_EQ(Names(views.begin(), views.end()), general) << what;
    }
  }
}

TEST(CsvLineSplit, FieldsAcross64ByteWindowsEqualTheGeneralSplit) {
  // The quick split looks at 64 bytes at a time: delimiters, quotes and quoted
  // fields on both sides of a window's edge, and lines just shorter and longer than
  // one or two windows.
  struct Case {
    std::string line;
    bool quick;
  };
  std::vector<Case> cases;
  for (std::size_t pad = 56; pad <= 72; ++pad) {
    const std::string a(pad, 'a');
    cases.push_back({a, true});
    cases.push_back({a + ",", true});
    cases.push_back({a + ",b", true});
    cases.push_back({a + ",\"q,u\",c", true});                      // quoted field over the edge
    cases.push_back({"\"" + a + ",x\",y", true});                   // the closing quote past the edge
    cases.push_back({"x,\"" + a + "\"", true});                     // the line ends with the quote
    cases.push_back({"x,\"" + a + "\",", true});
    cases.push_back({a + ", \"s\" ,t", false});                     // text after the closing quote
    cases.push_back({a + ",\"d\"\"q\",e", false});                  // doubled quote past the edge
    cases.push_back({a + ",\"open," + a, false});                   // goes on to the next line
    cases.push_back({a + "\",z", false});                           // a quote inside a field
    cases.push_back({std::string(pad, ',') + "\"w\"," + a + "," + a + ",\"" + a + "\"", true});
    cases.push_back({a + "\xC2\xA0,\xC2\xA0" + a, true});           // white space that is not ASCII at the edge
  }
  const CsvReader r = reader_with(U',', U'"', U'\\');
  for (const Case& c : cases) {
    Names general;
    ASSERT_EQ(split_csv_record(c.line, r, general), c.quick || c.line.find("open") == std::string::npos) << c.line;
    std::vector<std::string_view> views;
    const bool quick = split_csv_line(c.line, *r.line_bytes, views);
    EXPECT_EQ(quick, c.quick) << c.line;
    if (quick) {
      EXPECT_EQ(Names(views.begin(), views.end()), general) << c.line;
    }
  }
}

TEST(CsvLineSplit, SettingsWithoutOneByteFormsTakeTheGeneralSplit) {
  EXPECT_FALSE(csv_line_bytes("\xC2\xA7", "\"", "\\").has_value());  // a two-byte delimiter
  EXPECT_FALSE(csv_line_bytes(",", "\xC2\xAB", "").has_value());
  EXPECT_FALSE(csv_line_bytes("", "\"", "").has_value());
  EXPECT_FALSE(csv_line_bytes(",", ",", "").has_value());
  EXPECT_FALSE(csv_line_bytes(";", "\"", ";").has_value());
  EXPECT_TRUE(csv_line_bytes("\t", "", "").has_value());
}

// Every row (columns and typed values), then the warnings, read with or without the
// quick split (and the typed rows built as the lines are cut), each row built in a
// new row or, as a reader builds rows in spent ones, in a row holding other values.
std::vector<std::string> read_all(const std::string& path, const FileReadOptions& options, bool quick,
                                  bool spent = false) {
  auto reader = open_csv_reader(path, options);
  if (!reader) return {"open: " + reader.error()};
  if (!quick) reader->line_bytes.reset();
  Row row;
  const SchemaRef other = schema_new({"x", "y", "z", "w", "v", "u", "t", "s"});
  return test::rendered_csv_rows(*reader, [&]() -> Row& {
    row = Row{};
    if (spent) {
      row.values.assign(8, Value(std::string("spent")));
      row.schema = other;
    }
    return row;
  });
}

TEST(CsvLineSplit, FilesReadTheSameWithAndWithoutTheQuickSplit) {
  const std::string body =
      "\xEF\xBB\xBFid,name,qty,price,note\r\n"
      "1,  Anna  ,10,120.79,plain\r\n"
      "2,\"Rossi, Marco\",-3,-0.50,\"said \"\"hi\"\"\"\n"
      "3,\xC2\xA0Lucia\xE3\x80\x80,+7,.5,\"two\nlines\"\n"
      "4,caf\xC3\xA9,007,5.,\n"
      "# a comment, \"quoted\"\n"
      "  \t\r\n"
      "5,,,,\"\"\n"
      "6,big,9223372036854775807,12345678901234567890.123456789,x\n"
      "7,over,9223372036854775808,1e3,y\n"
      "8,low,-9223372036854775808,-1.5E-2,z\n"
      "9,digits,123456789012345678,0.0000000000000000000000000000015,w\n"
      "10,words,12a,1_000,1.2.3\n"
      "11,short\n"
      "12,a,1,2,3,extra,more\n"
      "13,\"a\\\"b\",\" 5 \",\" 6.25 \",\"\\\\\"\n"
      "14,bad \xC3\x28 utf8,1,1,x\n"
      "15,\xE2\x80\x83,\t8\t, 9.75 ,end\n";
  FileReadOptions typed = test::options_for("csv");
  typed.fields = {FieldType{"id", "", "integer", ""},   FieldType{"name", "", "string", ""},
                  FieldType{"qty", "", "integer", ""},  FieldType{"price", "", "decimal", ""},
                  FieldType{"note", "", "string", ""},  FieldType{"count", "qty", "number", ""},
                  FieldType{"cost", "price", "decimal", "trim"}};
  // Each column read by one field at most: the typed row is built as the line is cut.
  FileReadOptions distinct = test::options_for("csv");
  distinct.fields = {FieldType{"id", "", "integer", ""}, FieldType{"name", "", "string", ""},
                     FieldType{"qty", "", "integer", ""}, FieldType{"cost", "price", "decimal", ""},
                     FieldType{"note", "", "string", ""}, FieldType{"absent", "", "string", ""}};
  FileReadOptions some_unread = distinct;
  some_unread.read_columns = std::set<std::string>{"name", "cost"};
  FileReadOptions untyped = test::options_for("csv");
  FileReadOptions no_header = test::options_for("csv");
  no_header.has_header = false;
  FileReadOptions no_escape = test::options_for("csv");
  no_escape.escape.reset();
  FileReadOptions commented = typed;
  commented.comment = U'#';
  FileReadOptions tabs = test::options_for("tsv");
  std::string tab_body = body;
  for (char& c : tab_body) {
    if (c == ',') c = '\t';
  }
  test::TempFolder tmp;
  const std::string path = tmp.write("quick.csv", body);
  const std::string tab_path = tmp.write("quick.tsv", tab_body);
  FileReadOptions distinct_tabs = distinct;
  distinct_tabs.format = "tsv";
  distinct_tabs.delimiter = U'\t';
  const std::pair<const FileReadOptions*, const std::string*> runs[] = {
      {&typed, &path},     {&untyped, &path},   {&no_header, &path},   {&no_escape, &path},
      {&commented, &path}, {&tabs, &tab_path},  {&distinct, &path},    {&some_unread, &path},
      {&distinct_tabs, &tab_path}};
  for (const auto& [options, file] : runs) {
    const auto general = read_all(*file, *options, false);
    ASSERT_GT(general.size(), 15u);
    for (const bool spent : {false, true}) {
      EXPECT_EQ(read_all(*file, *options, true, spent), general)
          << *file << " format " << options->format << (spent ? ", in spent rows" : "");
    }
  }
}

}  // namespace
}  // namespace kx
