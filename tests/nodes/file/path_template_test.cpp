/*
 * Checks how expand_path_vars fills ${NAME} in a path from the lane's variables. One shared set of
 * variables serves all the tests, with a value for each rule. The last argument lists names to be
 * left for later, and where it is empty such a name is looked up like any other.
 */
#include "nodes/file/path_template.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace path_template_test {

const std::vector<std::string> kSinkReserved = {"date", "datetime", "uuid", "partition", "seq"};

// NONE is set but null and counts as missing, while BLANK holds only spaces and counts as empty.
// C1 holds U+0085, a control character outside ASCII that takes two bytes in UTF-8.
Variables sample_variables() {
  Variables v;
  v["DIR"] = std::string("in");
  v["N"] = std::int64_t{5};
  v["NONE"] = Null{};
  v["BLANK"] = std::string("  ");
  v["TAB"] = std::string("a\tb");
  v["LF"] = std::string("a\nb");
  v["C1"] = std::string("a\xC2\x85" "b");
  v["LEAD"] = std::string(" x");
  v["REF"] = std::string("${DIR}");
  return v;
}

TEST(PathTemplate, ExpandsVariables) {
  const Variables vars = sample_variables();
  struct Case {
    const char* path;
    const char* expected;
  };
  // Spaces inside the braces are ignored, and an unclosed "${" is plain text. A value goes in as
  // it is: LEAD keeps its leading space, and REF yields "${DIR}" without being expanded again.
  const Case cases[] = {
      {"C:\\data\\${DIR}\\out_${N}.csv", "C:\\data\\in\\out_5.csv"},
      {"/data/${ DIR }/x", "/data/in/x"},
      {"/data/x${DIR", "/data/x${DIR"},
      {"/plain/path", "/plain/path"},
      {"/a/${LEAD}", "/a/ x"},
      {"/a/${REF}", "/a/${DIR}"},
  };
  for (const auto& c : cases) {
    auto r = expand_path_vars(c.path, vars, {});
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(PathTemplate, ReservedNamesStayAsWritten) {
  const Variables vars = sample_variables();
  EXPECT_EQ(expand_path_vars("out_${date}.csv", vars, kSinkReserved).value(), "out_${date}.csv");
  // The reserved placeholder keeps even its inner spaces, while DIR in the same path is still
  // replaced.
  EXPECT_EQ(expand_path_vars("out_${ date }_${DIR}.csv", vars, kSinkReserved).value(), "out_${ date }_in.csv");
}

TEST(PathTemplate, MissingVariableMessages) {
  const Variables vars = sample_variables();
  struct Case {
    const char* path;
    std::string error;
  };
  // Names are case-sensitive, so "dir" does not find DIR. The message quotes the path as written
  // but the name without its spaces, as for "${ NONE }".
  const Case cases[] = {
      {"/x/${}", "the path '/x/${}' uses ${}, but no variable with that name is set (lane variables, shared "
                 "variables of the project, or the active profile)"},
      {"/x/${dir}", "the path '/x/${dir}' uses ${dir}, but no variable with that name is set (lane variables, "
                    "shared variables of the project, or the active profile)"},
      {"/x/${ NONE }", "the path '/x/${ NONE }' uses ${NONE}, but no variable with that name is set (lane "
                       "variables, shared variables of the project, or the active profile)"},
      {"/x/${BLANK}", "the path '/x/${BLANK}' uses ${BLANK}, but the variable is empty"},
      {"/x/${TAB}", "the variable TAB contains control characters: not allowed in a path"},
      {"/x/${LF}", "the variable LF contains control characters: not allowed in a path"},
      {"/x/${C1}", "the variable C1 contains control characters: not allowed in a path"},
      {"/x/${date}", "the path '/x/${date}' uses ${date}, but no variable with that name is set (lane variables, "
                     "shared variables of the project, or the active profile)"},
  };
  for (const auto& c : cases) {
    auto r = expand_path_vars(c.path, vars, {});
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace kx
