#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>

#include <barrier>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace kx {
namespace interrupt_test {

// Two interrupts delivered to two threads at the same moment: exactly one is the
// first, so the other ends the process with 130.
void two_interrupts_at_once() {
  if (!interrupt_listen_start()) std::_Exit(2);
  std::barrier start(2);
  auto interrupt_self = [&] {
    start.arrive_and_wait();
    ::pthread_kill(::pthread_self(), SIGINT);
  };
  std::thread a(interrupt_self);
  std::thread b(interrupt_self);
  a.join();
  b.join();
  std::_Exit(1);  // both interrupts were taken as the first
}

TEST(Interrupt, TwoInterruptsAtOnceExitWith130) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(two_interrupts_at_once(), ::testing::ExitedWithCode(130), "second termination request: exiting now");
  }
}

}  // namespace
}  // namespace kx
