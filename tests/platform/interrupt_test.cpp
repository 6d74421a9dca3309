#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exit_removals.hpp"
#include "support/temp_folder.hpp"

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

// A second interrupt during a hold waits for the hold to end, and says so; a hold that
// outlives its limit ends the process all the same.
void second_interrupt_during_a_hold(bool released) {
  if (!interrupt_listen_start()) std::_Exit(2);
  std::jthread enforcer([](std::stop_token stop) {
    if (interrupt_wait_first(stop) != TerminationRequest::None) interrupt_enforce_hold_limit(stop);
  });
  auto hold = std::make_unique<InterruptHold>(std::chrono::seconds(1));
  ::kill(::getpid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first is taken by the enforcer's wait
  ::kill(::getpid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still here: the hold is in place
  if (released) hold.reset();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(1);  // neither the release nor the limit ended the process
}

TEST(Interrupt, SecondInterruptWaitsForAHoldOrItsLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(second_interrupt_during_a_hold(true), ::testing::ExitedWithCode(130),
              "a two-phase commit is finishing, exiting when it ends \\(at most 1 s\\)\n"
              "two-phase commit ended: exiting now");
  EXPECT_EXIT(second_interrupt_during_a_hold(false), ::testing::ExitedWithCode(130),
              "the two-phase commit did not end within its time-out: exiting now");
}

// The first request tells a termination signal from an interrupt; the second,
// whatever its kind, removes the registered files before it ends the process.
void terminate_then_interrupt(const char* file) {
  if (!interrupt_listen_start()) std::_Exit(2);
  ExitRemoval removal(file);
  std::jthread second([](std::stop_token stop) {
    if (interrupt_wait_first(stop) != TerminationRequest::Terminate) std::_Exit(3);
    ::kill(::getpid(), SIGINT);
  });
  ::kill(::getpid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(1);  // the second request did not end the process
}

TEST(Interrupt, SecondRequestAfterATerminationSignalRemovesTheRegisteredFiles) {
  // Forked without a new start, so the child knows the file this test made.
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempFolder dir;
  const std::string file = dir.write(".out.csv.kx-0000abcd.tmp", "rows");
  EXPECT_EXIT(terminate_then_interrupt(file.c_str()), ::testing::ExitedWithCode(130),
              "second termination request: exiting now");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kx
