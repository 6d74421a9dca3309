#include "engine/exec/xa_gid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kx {
namespace xa_gid_test {

TEST(XaGid, ShortIdsKeepTheirSanitisedFormAndTheAttempt) {
  EXPECT_EQ(xa_gid("run-1:a", "tx 1", "r\u00e9s", "0badcafe"), "kx_run_1_a_tx_1_r\u00e9s_0badcafe");
}

// Run ids that sanitising makes equal, given twice at once, never share a gid.
TEST(XaGid, EveryAttemptHasItsOwnGid) {
  std::set<std::string> tokens, gids;
  for (int i = 0; i < 50; ++i) {
    const std::string token = xa_attempt_token();
    ASSERT_EQ(token.size(), 8u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
    for (const char* run : {"nightly-load", "nightly.load", "nightly_load"}) gids.insert(xa_gid(run, "T", "a", token));
  }
  EXPECT_EQ(tokens.size(), 50u);
  EXPECT_EQ(gids.size(), 50u);  // one gid per attempt: only the attempt tells the three run ids apart
}

TEST(XaGid, LongIdsFitBothDatabasesAndStayDistinct) {
  const std::string run(100, 'r');
  const std::string tx(100, 't');
  const std::string a = xa_gid(run, tx, "resource-a", "00000001");
  const std::string b = xa_gid(run, tx, "resource-b", "00000001");
  EXPECT_EQ(a.size(), kXaGidMaxBytes);  // within a MySQL XA gtrid and a PostgreSQL prepared-transaction id
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 6), "kx_rrr");
  EXPECT_TRUE(a.ends_with("_00000001")) << a;
  EXPECT_EQ(xa_gid(run, tx, "resource-a", "00000001"), a);  // stable
  EXPECT_NE(xa_gid(run, tx, "resource-a", "00000002"), a);

  // Ids that only sanitising would make equal differ once shortened.
  EXPECT_NE(xa_gid(run + "-", tx, "x", "00000001"), xa_gid(run + "_", tx, "x", "00000001"));

  // Multi-byte letters never push the byte count over the bound.
  const std::string accented =
      xa_gid(std::string(40, 'a') + "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8", tx, "r", "00000001");
  EXPECT_EQ(accented.size(), kXaGidMaxBytes);
  for (unsigned char c : accented) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace kx
