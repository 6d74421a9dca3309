#include "platform/open_file_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

namespace kx {
namespace open_file_limit_test {

// In a child process, so that the limits of the test program stay as they were.
void lowered_then_raised() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) std::_Exit(2);
  const rlim_t hard = limit.rlim_max;
  limit.rlim_cur = 64;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
  raise_open_file_limit();
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
  std::_Exit(limit.rlim_cur == hard && limit.rlim_max == hard ? 0 : 1);
}

TEST(OpenFileLimit, TheSoftLimitRisesToTheHardOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lowered_then_raised(), ::testing::ExitedWithCode(0), "");
}

}  // namespace open_file_limit_test
}  // namespace kx
