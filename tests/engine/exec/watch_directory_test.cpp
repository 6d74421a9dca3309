/*
 * Checks how the watched directory is settled from a node's properties: given directly, read from
 * a field of the incoming row, or read from a lane variable. One table drives
 * resolve_watch_directory, with the same variables for each case and a row passed in where the
 * case asks for it. Success and failure share one expected text, so the wording of the errors is
 * pinned too.
 */
#include "engine/exec/watch_directory.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace watch_directory_test {

NodeSpec spec_of(Json props) { return *build_node_spec(Json{{"props", std::move(props)}}); }

struct DirCase {
  Json props;
  bool with_row;
  std::string expected;  // the directory, or the error text
  bool ok;
};

TEST(ResolveWatchDirectory, Table) {
  // " /in/box// " comes out as "/in/box", so the blanks go before the trailing slashes. The null
  // "gone" gives the same error as the absent "missing".
  Variables vars{{"inbox", Value(std::string(" /in/box// "))}, {"gone", Value(Null{})}};
  Row row = row_new();
  row_set(row, "path", Value(std::string("/from/row/")));
  const DirCase cases[] = {
      {{{"directory", "  /data/in///  "}}, false, "/data/in", true},
      {{{"directory", "C:\\in\\"}}, false, "C:\\in\\", true},
      {{{"directory", "///"}}, false, "directory not configured", false},
      {Json::object(), false, "directory not configured", false},
      {{{"pathSource", "flow"}, {"pathField", "dir"}}, false,
       "the directory comes from the incoming flow, but no row arrived (field 'dir')", false},
      {{{"pathSource", "flow"}}, true, "/from/row", true},
      {{{"pathSource", "flow"}, {"pathField", "other"}}, true, "directory not configured", false},
      {{{"pathSource", "lane_var"}}, false, "the directory comes from a lane variable, but no variable is selected",
       false},
      {{{"pathSource", "lane_var"}, {"laneVarName", "inbox"}}, false, "/in/box", true},
      {{{"pathSource", "lane_var"}, {"laneVarName", "missing"}}, false, "lane variable 'missing' is not set", false},
      {{{"pathSource", "lane_var"}, {"laneVarName", "gone"}}, false, "lane variable 'gone' is not set", false},
      {{{"pathSource", "elsewhere"}, {"directory", "/d"}}, false, "/d", true},
  };
  for (const auto& c : cases) {
    auto got = resolve_watch_directory(spec_of(c.props), vars, c.with_row ? &row : nullptr);
    // Stops before the next line could read the value of a failure or the error of a success.
    ASSERT_EQ(got.has_value(), c.ok) << c.props;
    EXPECT_EQ(c.ok ? *got : got.error(), c.expected) << c.props;
  }
}

}  // namespace
}  // namespace kx
