/*
 * Runs FileWatcher on real temporary folders and checks the events it hands to its callback, then
 * checks the channel by itself. In most watcher tests start_watch connects the callback to a
 * channel, the test changes files, and items_until collects events up to the one that proves the
 * point. A watch has to be running before the change it should report, so files made earlier serve
 * as unreported starting state.
 */
#include "platform/file_watcher.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs_event_channel.hpp"

namespace kx {
namespace file_watcher_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Owns a uniquely named folder and deletes it with its content when the test scope ends.
class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("kx-watch-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  fs::path path_;
};

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Watched {
  std::unique_ptr<FileWatcher> watcher;
  FsEventReceiver items;
};

Watched start_watch(const std::string& dir, bool recursive) {
  auto [tx, rx] = fs_event_channel();
  // The sender moves into the callback, so it lives as long as the watcher holds that callback.
  // DroppingTheWatcherClosesTheChannel depends on no other sender staying behind.
  auto watcher = FileWatcher::create([tx = std::move(tx)](FsEvent ev) { tx.send(std::move(ev)); });
  EXPECT_TRUE(watcher.has_value());
  auto started = (*watcher)->watch(dir, recursive);
  EXPECT_TRUE(started.has_value()) << started.error();
  return {std::move(*watcher), std::move(rx)};
}

// Every item up to and including the first one that `stop_at` accepts; fails the
// test when none arrives within a generous bound.
std::vector<FsEvent> items_until(const FsEventReceiver& rx, const std::function<bool(const FsEvent&)>& stop_at) {
  std::vector<FsEvent> seen;
  // One deadline covers the whole collection. A steady stream of unwanted events therefore cannot
  // extend the wait beyond 20 seconds.
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto got = rx.receive_until(until);
    // A time-out and a closed channel both end here, and the returned list holds what came before,
    // possibly nothing.
    if (got.status != FsReceiveStatus::Item) {
      ADD_FAILURE() << "the expected item never came";
      return seen;
    }
    seen.push_back(*got.event);
    if (stop_at(seen.back())) return seen;
  }
}

// Matches the exact path list, so an event for a parent folder or for a second path does not
// count.
std::function<bool(const FsEvent&)> created(const std::string& path) {
  return [path](const FsEvent& ev) {
    return ev.kind == FsEventKind::Created && ev.paths == std::vector<std::string>{path};
  };
}

bool contains(const std::vector<FsEvent>& items, const FsEvent& wanted) {
  for (const auto& ev : items) {
    if (ev == wanted) return true;
  }
  return false;
}

// Builds an expected event for comparison with ==; arguments left out stand for details the
// watcher should report as Unspecified.
FsEvent event(FsEventKind kind, std::vector<std::string> paths, FsModifyKind modify = FsModifyKind::Unspecified,
              FsNameSide side = FsNameSide::Unspecified) {
  FsEvent ev;
  ev.kind = kind;
  ev.modify = modify;
  ev.name_side = side;
  ev.paths = std::move(paths);
  return ev;
}

TEST(FileWatcher, ReportsCreateWriteAndRemoveInOrder) {
  TempDir dir;
  auto w = start_watch(dir.str(), false);
  const auto file = dir / "a.csv";
  write_file(file, "x");
  std::filesystem::remove(file);
  auto items = items_until(w.items, [&](const FsEvent& ev) { return ev.kind == FsEventKind::Removed; });
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), event(FsEventKind::Created, {file}));
  // Looked up anywhere in the list, because the number of content events for one write is not part
  // of the expectation; only the first and last items have fixed places.
  EXPECT_TRUE(contains(items, event(FsEventKind::Modified, {file}, FsModifyKind::Content)));
  EXPECT_EQ(items.back(), event(FsEventKind::Removed, {file}));
}

TEST(FileWatcher, NonRecursiveIgnoresSubfolderContent) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  auto w = start_watch(dir.str(), false);
  write_file(dir / "sub/inner.txt", "x");
  // The marker is written after the inner file. Once its creation arrives, an event for the inner
  // file would already be in the list, so no fixed delay is needed to show that none came.
  write_file(dir / "marker", "");
  auto items = items_until(w.items, created(dir / "marker"));
  for (const auto& ev : items) {
    for (const auto& p : ev.paths) EXPECT_EQ(p.find("inner"), std::string::npos) << p;
  }
}

TEST(FileWatcher, RecursiveCoversExistingAndNewFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir / "old/deep");
  auto w = start_watch(dir.str(), true);
  write_file(dir / "old/deep/one.txt", "1");
  items_until(w.items, created(dir / "old/deep/one.txt"));

  // Both folders and the file appear in quick succession, perhaps before the new folders are being
  // watched. The file's creation must be reported even so.
  std::filesystem::create_directories(dir / "new/deeper");
  write_file(dir / "new/deeper/two.txt", "2");
  items_until(w.items, created(dir / "new/deeper/two.txt"));
  // The new folder is watched from now on too.
  write_file(dir / "new/deeper/three.txt", "3");
  items_until(w.items, created(dir / "new/deeper/three.txt"));
}

TEST(FileWatcher, PairsRenamesAndTellsMovesInAndOut) {
  TempDir dir;
  TempDir outside;
  write_file(dir / "a", "1");
  write_file(outside / "b", "2");
  auto w = start_watch(dir.str(), false);

  // A rename inside the folder gives one event with the old path first and the new one second.
  // Moving out or in, as below, shows only the side that lies in the watched folder: OldName for
  // leaving, NewName for arriving.
  std::filesystem::rename(dir / "a", dir / "a2");
  auto items = items_until(w.items, [](const FsEvent& ev) { return ev.kind == FsEventKind::Modified; });
  EXPECT_EQ(items.back(),
            event(FsEventKind::Modified, {dir / "a", dir / "a2"}, FsModifyKind::Name, FsNameSide::Both));

  std::filesystem::rename(dir / "a2", outside / "a2");
  items = items_until(w.items, [](const FsEvent& ev) { return ev.kind == FsEventKind::Modified; });
  EXPECT_EQ(items.back(), event(FsEventKind::Modified, {dir / "a2"}, FsModifyKind::Name, FsNameSide::OldName));

  std::filesystem::rename(outside / "b", dir / "b");
  items = items_until(w.items, [](const FsEvent& ev) { return ev.kind == FsEventKind::Modified; });
  EXPECT_EQ(items.back(), event(FsEventKind::Modified, {dir / "b"}, FsModifyKind::Name, FsNameSide::NewName));
}

TEST(FileWatcher, RenamedFolderKeepsReportingUnderItsNewName) {
  TempDir dir;
  std::filesystem::create_directory(dir / "in");
  auto w = start_watch(dir.str(), true);
  std::filesystem::rename(dir / "in", dir / "out");
  // Written right after the rename, so the watcher has to replace the stored path of the moved
  // folder; otherwise the event would still say "in/f.txt".
  write_file(dir / "out/f.txt", "x");
  items_until(w.items, created(dir / "out/f.txt"));
}

TEST(FileWatcher, DroppingTheWatcherClosesTheChannel) {
  TempDir dir;
  auto w = start_watch(dir.str(), false);
  // Destroying the watcher also drops the callback with its sender, so the receiver gets Closed
  // well before the deadline.
  w.watcher.reset();
  EXPECT_EQ(w.items.receive_until(Clock::now() + std::chrono::seconds(20)).status, FsReceiveStatus::Closed);
}

TEST(FileWatcher, MissingFolderIsAWatchError) {
  TempDir dir;
  auto watcher = FileWatcher::create([](FsEvent) {});
  ASSERT_TRUE(watcher.has_value());
  auto started = (*watcher)->watch(dir / "nope", true);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
}

// The kernel queue holds 16384 events by default; a handler held back while far
// more files appear makes it overflow.
TEST(FileWatcher, QueueOverflowIsReportedAsRescanNotDropped) {
  TempDir dir;
  // The callback uses these locals by reference. They are declared before the watcher and so
  // outlive it.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> first{true};
  auto [tx, rx] = fs_event_channel();
  auto watcher = FileWatcher::create([&, tx = std::move(tx)](FsEvent ev) {
    // exchange returns true for one call only: the first event blocks until the release, and later
    // ones pass straight through.
    if (first.exchange(false)) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    }
    tx.send(std::move(ev));
  });
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.str(), false).has_value());

  testing::internal::CaptureStderr();
  // Two kernel events per file already make 24000, more than the 16384 the queue holds.
  for (int i = 0; i < 12000; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  {
    // Setting the flag under the mutex keeps the handler from missing the notification between
    // testing the flag and going to sleep.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  auto items = items_until(rx, [](const FsEvent& ev) { return ev.kind == FsEventKind::Rescan; });
  watcher->reset();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(items.empty());
  // The rescan names the watched folder, since the paths of the lost changes are unknown.
  EXPECT_EQ(items.back().paths, std::vector<std::string>{dir.str()});
  EXPECT_EQ(items.back().error, "the event queue overflowed; changes were lost");
  EXPECT_NE(err.find("[watcher] " + dir.str() + ": the event queue overflowed; changes were lost\n"),
            std::string::npos);
}

TEST(FsEventChannel, DeliversQueuedItemsThenClosed) {
  auto [tx, rx] = fs_event_channel();
  // The channel stays open while either sender remains, so replacing tx alone does not close it.
  auto copy = tx;
  tx.send(event(FsEventKind::Created, {"a"}));
  copy.send(event(FsEventKind::Removed, {"b"}));
  tx = FsEventSender{};
  EXPECT_EQ(rx.receive_until(Clock::now()).status, FsReceiveStatus::Item);  // queued items come even with no time left
  // The last sender goes while "b" is still queued. The receiver must deliver that item before it
  // reports Closed.
  copy = FsEventSender{};
  auto second = rx.receive();
  ASSERT_EQ(second.status, FsReceiveStatus::Item);
  EXPECT_EQ(second.event->paths, std::vector<std::string>{"b"});
  EXPECT_EQ(rx.receive().status, FsReceiveStatus::Closed);
}

TEST(FsEventChannel, WaitEndsOnDeadlineOrStop) {
  auto [tx, rx] = fs_event_channel();
  EXPECT_EQ(rx.receive_until(Clock::now() + std::chrono::milliseconds(5)).status, FsReceiveStatus::TimedOut);
  std::stop_source stop;
  // Stop is requested before the wait begins, so this also shows that an earlier request is
  // noticed. The call has no deadline and would otherwise block.
  stop.request_stop();
  EXPECT_EQ(rx.receive(stop.get_token()).status, FsReceiveStatus::Stopped);
  // A default-made receiver has no channel and answers Closed instead of waiting.
  EXPECT_EQ(FsEventReceiver{}.receive().status, FsReceiveStatus::Closed);
}

}  // namespace
}  // namespace kx
