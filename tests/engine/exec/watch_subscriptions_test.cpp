/*
 * Exercises subscriptions to real directory changes and the store that holds events per key, both
 * addressed by a run id and a node id joined with "::". Subscribing hands back a receiver; the
 * tests prove it live by creating a file and ended by reading until the channel reports Closed. A
 * second subscription under the same key, an unsubscribe and the clearing of a run are shown to
 * close a channel. Keys differ from test to test, since entries stay until they are taken or
 * cleared.
 */
#include "engine/exec/watch_subscriptions.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace kx {
namespace watch_subscriptions_test {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("kx-subs-" + std::to_string(std::random_device{}()) +
                                               std::to_string(std::random_device{}()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

WatchItem created(std::string path) {
  WatchItem ev;
  ev.kind = FsEventKind::Created;
  ev.paths = {std::move(path)};
  return ev;
}

// How the channel ends once its queued items are read, within a generous bound (a
// channel that never closes fails the test instead of hanging it).
FsReceiveStatus next_status(const FsEventReceiver& rx) {
  // The deadline is set once, before the loop, so a steady stream of items cannot stretch the
  // wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto got = rx.receive_until(until);
    if (got.status != FsReceiveStatus::Item) return got.status;
  }
}

// Creates a file in `dir` and checks its creation comes through `rx`.
void expect_alive(const FsEventReceiver& rx, const fs::path& dir) {
  const std::string file = (dir / "probe.txt").string();
  std::ofstream(file) << "x";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto got = rx.receive_until(until);
    ASSERT_EQ(got.status, FsReceiveStatus::Item) << "no item for " << file;
    // Writing the file may raise further items, such as a modification, and these are skipped.
    // Paths are compared as text, so dir has to be spelled as it was when subscribing.
    if (got.event->kind == FsEventKind::Created && got.event->paths.front() == file) return;
  }
}

TEST(WatchKey, RunIdThenNodeId) { EXPECT_EQ(watch_key("r1", "dw"), "r1::dw"); }

TEST(WatchEvents, PutTakeAndReplace) {
  // The second put drops "/x" rather than adding to it, so the take finds two items, "/y" first.
  // That take also empties the key.
  watch_events_put("t-put::a", {created("/x")});
  watch_events_put("t-put::a", {created("/y"), created("/z")});
  auto taken = watch_events_take("t-put::a");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].paths.front(), "/y");
  EXPECT_TRUE(watch_events_take("t-put::a").empty());
  EXPECT_TRUE(watch_events_take("t-put::never").empty());
}

TEST(WatchSubscribe, MissingDirectoryIsAnError) {
  TempDir dir;
  const std::string missing = (dir.path / "nope").string();
  auto rx = watch_subscribe("t-missing::a", missing, false);
  ASSERT_FALSE(rx.has_value());
  EXPECT_EQ(rx.error(), "watch_subs: watch '" + missing + "': No such file or directory");
}

TEST(WatchSubscribe, SecondSubscriptionReplacesTheFirst) {
  TempDir dir;
  auto first = watch_subscribe("t-twice::a", dir.path.string(), false);
  ASSERT_TRUE(first.has_value());
  auto second = watch_subscribe("t-twice::a", dir.path.string(), false);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(next_status(*first), FsReceiveStatus::Closed);
  expect_alive(*second, dir.path);
  watch_unsubscribe("t-twice::a");
  EXPECT_EQ(next_status(*second), FsReceiveStatus::Closed);
  watch_unsubscribe("t-twice::a");  // nothing left: no effect
}

TEST(WatchClearRun, RemovesOnlyTheRunsEntries) {
  TempDir dir;
  auto a = watch_subscribe("r1::a", dir.path.string(), false);
  auto b = watch_subscribe("r1::b", dir.path.string(), false);
  // "r10" begins with "r1", so clearing run r1 by a bare prefix would close this one too; the
  // match has to take in the "::".
  auto other = watch_subscribe("r10::a", dir.path.string(), false);
  ASSERT_TRUE(a && b && other);
  watch_events_put("r1::a", {created("/1")});
  watch_events_put("r1::b", {created("/2")});
  watch_events_put("r10::a", {created("/3")});

  watch_clear_run("r1");

  EXPECT_EQ(next_status(*a), FsReceiveStatus::Closed);
  EXPECT_EQ(next_status(*b), FsReceiveStatus::Closed);
  EXPECT_TRUE(watch_events_take("r1::a").empty());
  EXPECT_TRUE(watch_events_take("r1::b").empty());
  EXPECT_EQ(watch_events_take("r10::a").size(), 1u);
  expect_alive(*other, dir.path);
  watch_clear_run("r10");
  EXPECT_EQ(next_status(*other), FsReceiveStatus::Closed);
}

}  // namespace
}  // namespace kx
