#include "engine/exec/xa_gid.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace xa_gid_test {

TEST(XaGid, ShortIdsKeepTheirSanitisedForm) {
  EXPECT_EQ(xa_gid("run-1:a", "tx 1", "r\u00e9s"), "kx_run_1_a_tx_1_r\u00e9s");
}

TEST(XaGid, LongIdsFitBothDatabasesAndStayDistinct) {
  const std::string run(100, 'r');
  const std::string tx(100, 't');
  const std::string a = xa_gid(run, tx, "resource-a");
  const std::string b = xa_gid(run, tx, "resource-b");
  EXPECT_EQ(a.size(), kXaGidMaxBytes);
  EXPECT_LE(a.size(), 64u);  // a MySQL XA gtrid
  EXPECT_LT(a.size(), 200u);  // a PostgreSQL prepared-transaction id
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 6), "kx_rrr");
  EXPECT_EQ(xa_gid(run, tx, "resource-a"), a);  // stable

  // Ids that only sanitising would make equal differ once shortened.
  EXPECT_NE(xa_gid(run + "-", tx, "x"), xa_gid(run + "_", tx, "x"));

  // Multi-byte letters never push the byte count over the bound.
  const std::string accented = xa_gid(std::string(40, 'a') + "\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8\u00e8", tx, "r");
  EXPECT_EQ(accented.size(), kXaGidMaxBytes);
  for (unsigned char c : accented) EXPECT_LT(c, 0x80);
}

}  // namespace
}  // namespace kx
