// The JSON objects of data-quality issues.
#include <gtest/gtest.h>

#include "engine/rows/dq_issue_rows.hpp"

namespace kx {
namespace dq_issue_rows_test {

// The first issue is not repaired, so its action and original value are left out although both are
// set. The second is repaired without values and has seven members: the six common ones and
// `action`. The third shows that a stored Null is written as null, unlike an absent value, which
// is omitted.
TEST(DqIssueRows, MembersInOrderAndRepairValuesOnlyWhenRepaired) {
  const DqRowIssue issues[] = {
      {"r1", "f", "completeness", "error", "m", "none", Value(Null{}), std::nullopt, false},
      {"r2", "f", "accuracy", "warning", "m2", "set_default", std::nullopt, std::nullopt, true},
      {"r3", "f", "x", "error", "m3", "set_null", Value(std::int64_t{4}), Value(Null{}), true},
  };
  const std::vector<Json> rows = dq_issue_rows(issues);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].dump(),
            R"({"rule":"r1","field":"f","dimension":"completeness","severity":"error","message":"m","repaired":false})");
  EXPECT_EQ(rows[1].size(), 7u);
  EXPECT_EQ(rows[2].dump(),
            R"({"rule":"r3","field":"f","dimension":"x","severity":"error","message":"m3","repaired":true,"action":"set_null","original":4,"new_value":null})");
}

}  // namespace
}  // namespace kx
