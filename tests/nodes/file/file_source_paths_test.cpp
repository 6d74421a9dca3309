#include "nodes/file/file_source_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/json/json.hpp"
#include "nodes/file/file_reader_test_support.hpp"

namespace kx {
namespace file_source_paths_test {

using test::TempFolder;

NodeSpec spec_with(Json props) {
  Json spec = Json::object();
  spec["props"] = std::move(props);
  return *build_node_spec(spec);
}

Row row_with(std::string_view field, Value value) {
  Row row = row_new();
  row_set(row, field, std::move(value));
  return row;
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardMatch, WholeNameCharacterByCharacter) {
  const WildcardCase cases[] = {
      {"a*b", "ab", true},          {"a*b", "axxb", true},     {"a*b", "abab", true},
      {"a*b", "abba", false},       {"a?c", "ac", false},      {"a?c", "abc", true},
      {"*.CSV", "a.csv", false},    {"*.csv", "a.csv", true},  {"*.csv", "a.csv.bak", false},
      {"?.txt", "\xC3\xA9.txt", true},  // one character of two bytes
      {"??.txt", "\xC3\xA9.txt", false},
      {"a**", "a", true},           {"*", "", true},           {"", "", true},
      {"", "a", false},             {"*a*b*c", "xaybzc", true}, {"*a*b*c", "xaybz", false},
      {"data", "data", true},       {"data", "dat", false},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(ListGlobMatches, RegularFilesOnlySortedByBytes) {
  TempFolder tmp;
  const std::string dir = tmp.path.string();
  tmp.write("b.csv", "x");
  tmp.write("a.csv", "x");
  tmp.write("B.csv", "x");
  tmp.write("notes.txt", "x");
  tmp.write("\xFF.csv", "x");  // not a UTF-8 name
  std::filesystem::create_directory(tmp.path / "x.csv");
  std::filesystem::create_symlink(tmp.path / "a.csv", tmp.path / "link.csv");

  auto matches = list_glob_matches(dir, "*.csv");
  ASSERT_TRUE(matches) << matches.error();
  EXPECT_EQ(*matches, (std::vector<std::string>{dir + "/B.csv", dir + "/a.csv", dir + "/b.csv"}));

  auto none = list_glob_matches(dir, "*.json");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ListGlobMatches, MissingDirectoryGivesSystemText) {
  TempFolder tmp;
  auto matches = list_glob_matches((tmp.path / "absent").string(), "*");
  ASSERT_FALSE(matches);
  EXPECT_EQ(matches.error(), "No such file or directory");
}

struct ResolveCase {
  const char* name;
  Json props;
  std::string expected;  // the paths joined by "|", or "error:" and the message
};

std::string outcome_text(const std::expected<std::vector<std::string>, std::string>& r) {
  if (!r) return "error:" + r.error();
  std::string out;
  for (const std::string& p : *r) out += (out.empty() ? "" : "|") + p;
  return out;
}

TEST(ResolveSourcePaths, SettingsModes) {
  TempFolder tmp;
  const std::string dir = tmp.path.string();
  tmp.write("r1.csv", "x");
  tmp.write("r2.csv", "x");
  tmp.write("other.txt", "x");
  std::filesystem::create_directory(tmp.path / "sub");

  Variables vars;
  vars["DIR"] = Value(std::string(dir));
  vars["N"] = Value(std::int64_t{5});
  vars["EMPTY"] = Value(Null{});

  const ResolveCase cases[] = {
      {"fixed path", Json{{"path", "/data/in.csv"}}, "/data/in.csv"},
      {"path with variables", Json{{"path", "${DIR}/in_${ N }.csv"}}, dir + "/in_5.csv"},
      {"unknown pathSource is static", Json{{"pathSource", "other"}, {"path", "a.csv"}}, "a.csv"},
      {"no path", Json::object(), "error:no file path configured"},
      {"blank path", Json{{"path", "   "}}, "error:no file path configured"},
      {"path variable missing", Json{{"path", "${NOPE}/a.csv"}},
       "error:the path '${NOPE}/a.csv' uses ${NOPE}, but no variable with that name is set (lane variables, "
       "shared variables of the project, or the active profile)"},
      {"glob before path", Json{{"glob", "${DIR}/r*.csv"}, {"path", "ignored.csv"}},
       dir + "/r1.csv|" + dir + "/r2.csv"},
      {"glob matching nothing", Json{{"glob", dir + "/*.json"}}, ""},
      {"glob wildcard in directory", Json{{"glob", dir + "/s*/x.csv"}},
       "error:glob '" + dir + "/s*/x.csv': wildcards are allowed only in the file name, not in the directory"},
      {"glob directory missing", Json{{"glob", dir + "/absent/*.csv"}},
       "error:glob '" + dir + "/absent/*.csv': cannot read '" + dir + "/absent': No such file or directory"},
      {"glob variable missing", Json{{"glob", "${NOPE}/*.csv"}},
       "error:the path '${NOPE}/*.csv' uses ${NOPE}, but no variable with that name is set (lane variables, "
       "shared variables of the project, or the active profile)"},
      {"lane variable", Json{{"pathSource", "lane_var"}, {"laneVarName", "N"}}, "5"},
      {"lane variable not chosen", Json{{"pathSource", "lane_var"}},
       "error:path source is a lane variable, but no variable is selected"},
      {"lane variable missing", Json{{"pathSource", "lane_var"}, {"laneVarName", "GONE"}},
       "error:lane variable 'GONE' is not set"},
      {"lane variable null", Json{{"pathSource", "lane_var"}, {"laneVarName", "EMPTY"}},
       "error:lane variable 'EMPTY' is not set"},
      {"flow without a row", Json{{"pathSource", "flow"}, {"pathField", "file"}},
       "error:path source is the incoming flow, but no row arrived (field 'file')"},
  };
  for (const ResolveCase& c : cases) {
    const NodeSpec spec = spec_with(c.props);
    EXPECT_EQ(outcome_text(resolve_source_paths(spec, vars, nullptr)), c.expected) << c.name;
  }
}

TEST(ResolveSourcePaths, GlobWithoutSlashListsWorkingDirectory) {
  TempFolder tmp;
  tmp.write("a.csv", "x");
  tmp.write("b.csv", "x");
  tmp.write("c.txt", "x");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path);
  const auto plain = resolve_source_paths(spec_with(Json{{"glob", "*.csv"}}), {}, nullptr);
  // Backslashes are no separators: the whole text is a name pattern in ".".
  const auto backslashed = resolve_source_paths(spec_with(Json{{"glob", "sub\\*.csv"}}), {}, nullptr);
  std::filesystem::current_path(previous);
  EXPECT_EQ(outcome_text(plain), "./a.csv|./b.csv");
  EXPECT_EQ(outcome_text(backslashed), "");
}

TEST(ResolveSourcePaths, FlowTakesTheRowField) {
  const NodeSpec spec = spec_with(Json{{"pathSource", "flow"}, {"pathField", "file"}});
  const Row good = row_with("file", Value(std::string("/in/x.csv")));
  EXPECT_EQ(outcome_text(resolve_source_paths(spec, {}, &good)), "/in/x.csv");

  const Row other = row_with("path", Value(std::string("/in/x.csv")));
  EXPECT_EQ(outcome_text(resolve_source_paths(spec, {}, &other)),
            "error:the incoming row has no 'file' field with the file path");
  const Row null_value = row_with("file", Value(Null{}));
  EXPECT_EQ(outcome_text(resolve_source_paths(spec, {}, &null_value)),
            "error:the incoming row has no 'file' field with the file path");
}

TEST(ResolveSourcePaths, StaticModesIgnoreTheParameterRow) {
  const Row row = row_with("path", Value(std::string("/from/row.csv")));
  EXPECT_EQ(outcome_text(resolve_source_paths(spec_with(Json{{"path", "/fixed.csv"}}), {}, &row)), "/fixed.csv");
}

TEST(PathsFromRows, OnePathPerRowInOrder) {
  const NodeSpec spec = spec_with(Json::object());
  std::vector<Row> rows;
  rows.push_back(row_with("path", Value(std::string("/a.csv"))));
  rows.push_back(row_with("path", Value(std::int64_t{7})));
  EXPECT_EQ(outcome_text(paths_from_rows(spec, rows)), "/a.csv|7");
  EXPECT_EQ(outcome_text(paths_from_rows(spec, {})), "");
}

TEST(PathsFromRows, ARowWithoutThePathFailsTheWholeCall) {
  const NodeSpec spec = spec_with(Json{{"pathField", "f"}});
  std::vector<Row> rows;
  rows.push_back(row_with("f", Value(std::string("/a.csv"))));
  rows.push_back(row_with("g", Value(std::string("/b.csv"))));
  rows.push_back(row_with("f", Value(std::string("/c.csv"))));
  EXPECT_EQ(outcome_text(paths_from_rows(spec, rows)), "error:incoming row 2 has no 'f' field with the file path");

  rows[1] = row_with("f", Value(Null{}));
  EXPECT_EQ(outcome_text(paths_from_rows(spec, rows)), "error:incoming row 2 has no 'f' field with the file path");
}

}  // namespace
}  // namespace kx
