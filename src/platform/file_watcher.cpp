/*
 * Turns inotify records into FsEvent items. `watch` adds watches on the caller's thread, while one
 * reader thread polls the inotify descriptor and an eventfd, looks each record up in the table of
 * watch descriptors and queues the result. The handler gets the queue only up to the first
 * move-out still waiting for its other half, which keeps items in order. The table is shared under
 * a mutex; the queue belongs to the reader. The destructor signals the eventfd and joins the
 * reader before the descriptors are closed.
 */
#include "platform/file_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace kx {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// How long a move-out waits for its move-in half before it counts as a move out
// of the watched tree.
constexpr int kMovePairWaitMs = 20;

std::string os_error_text(int err) { return std::system_category().message(err); }

void write_error_line(const std::string& root, const std::string& error) {
  const std::string line = fmt::format("[watcher] {}: {}\n", root, error);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The slash test keeps siblings apart: `/a/bc` is not under `/a/b`, while `/a/b/c` and `/a/b`
// itself are.
bool is_under(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

FsEvent make_event(FsEventKind kind, std::string path) {
  FsEvent ev;
  ev.kind = kind;
  ev.paths.push_back(std::move(path));
  return ev;
}

FsEvent make_modified(FsModifyKind modify, FsNameSide side, std::vector<std::string> paths) {
  FsEvent ev;
  ev.kind = FsEventKind::Modified;
  ev.modify = modify;
  ev.name_side = side;
  ev.paths = std::move(paths);
  return ev;
}

}  // namespace

// The reader thread works on this object through a raw pointer, so it must outlive the join in
// `~FileWatcher`.
struct FileWatcher::Impl {
  struct Watch {
    // The current path, to which event names are appended; `rename_tree` rewrites it when a folder
    // moves inside the tree.
    std::string path;
    // The path given to `watch`; failures below it are reported under this name.
    std::string root;
    bool recursive = false;
    bool is_root = false;
  };
  // An item waiting its turn; a move-out stays pending until paired or timed out.
  struct Slot {
    FsEvent event;
    // The kernel's number shared by both halves of one move; 0 for items that do not wait.
    std::uint32_t cookie = 0;
    bool pending = false;
    // Lets `settle_moves` drop the watches of a folder whose move-in never came.
    bool is_dir = false;
    std::string root;
  };

  // Minus one means not opened, so the destructor also cleans up after a `create` that failed
  // halfway.
  int inotify_fd = -1;
  int wake_fd = -1;
  FsEventHandler handler;
  std::mutex mutex;  // guards `watches` (the reader thread and `watch` both change it)
  std::map<int, Watch> watches;
  std::deque<Slot> slots;  // reader thread only
  std::thread reader;

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // For something already watched, inotify returns the same descriptor, so the existing record is
  // updated: `path` and `root` take the newest values, while the two flags can be raised but not
  // cleared.
  std::expected<int, std::string> add_one(const std::string& path, const std::string& root, bool recursive,
                                          bool is_root) {
    const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), kWatchMask);
    if (wd < 0) return std::unexpected(os_error_text(errno));
    std::lock_guard lock(mutex);
    auto& w = watches[wd];
    w.path = path;
    w.root = root;
    w.recursive = w.recursive || recursive;
    w.is_root = w.is_root || is_root;
    return wd;
  }

  // Watches every folder below `dir`; with `report`, also posts a Created item for
  // each entry found (things that appeared before their folder was watched).
  void add_tree(const std::string& dir, const std::string& root, bool report) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return;  // gone again, or not a folder
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string path = it->path().string();
      std::error_code type_ec;
      // symlink_status does not follow links, so a link to a folder counts as a plain entry and a
      // link back up the tree cannot cause endless recursion.
      const bool is_dir = it->symlink_status(type_ec).type() == std::filesystem::file_type::directory;
      if (report) emit(make_event(FsEventKind::Created, path));
      if (!is_dir) continue;
      if (auto added = add_one(path, root, true, false); !added) {
        // The failure is reported and the contents of this folder are skipped; its siblings are
        // still visited.
        fail(root, fmt::format("cannot watch '{}': {}", path, added.error()));
        continue;
      }
      add_tree(path, root, report);
    }
  }

  // Forgets the watches at or below `dir`, except those of roots. The records go first, so events
  // still queued for these descriptors find no entry in `handle` and are dropped.
  void remove_tree(const std::string& dir) {
    std::vector<int> gone;
    {
      std::lock_guard lock(mutex);
      for (auto it = watches.begin(); it != watches.end();) {
        if (!it->second.is_root && is_under(it->second.path, dir)) {
          gone.push_back(it->first);
          it = watches.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int wd : gone) ::inotify_rm_watch(inotify_fd, wd);
  }

  // Drops every watch that was added for `root`, the root's own included.
  void forget_root(const std::string& root) {
    std::vector<int> gone;
    {
      std::lock_guard lock(mutex);
      for (auto it = watches.begin(); it != watches.end();) {
        if (it->second.root == root) {
          gone.push_back(it->first);
          it = watches.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (int wd : gone) ::inotify_rm_watch(inotify_fd, wd);
  }

  // A watch follows the folder itself, not its name, so after a move only the stored paths change:
  // with `/r/a` moved to `/r/b`, `/r/a/x` becomes `/r/b/x`.
  void rename_tree(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex);
    for (auto& [wd, w] : watches) {
      if (is_under(w.path, from)) w.path = to + w.path.substr(from.size());
    }
  }

  void emit(FsEvent event) { slots.push_back(Slot{std::move(event), 0, false, false, {}}); }

  void fail(const std::string& root, const std::string& error) {
    write_error_line(root, error);
    FsEvent ev = make_event(FsEventKind::Rescan, root);
    ev.error = error;
    emit(std::move(ev));
  }

  // Used for failures that belong to no single root: each root gets its own Rescan item. With no
  // root there is nothing to name, so the error goes to standard error only.
  void fail_all(const std::string& error) {
    std::vector<std::string> roots;
    {
      std::lock_guard lock(mutex);
      for (const auto& [wd, w] : watches) {
        if (w.is_root) roots.push_back(w.path);
      }
    }
    if (roots.empty()) {
      write_error_line("(no folder)", error);
      return;
    }
    for (const auto& root : roots) fail(root, error);
  }

  // Stops at the first pending move-out: with Created, a pending move and Modified queued, only
  // Created goes out, and Modified waits until the move is settled.
  void deliver_ready() {
    while (!slots.empty() && !slots.front().pending) {
      FsEvent ev = std::move(slots.front().event);
      slots.pop_front();
      handler(std::move(ev));
    }
  }

  bool has_pending() const {
    for (const auto& s : slots) {
      if (s.pending) return true;
    }
    return false;
  }

  // Move-outs whose move-in never came: the entry left the watched tree.
  void settle_moves() {
    for (auto& s : slots) {
      if (!s.pending) continue;
      s.pending = false;
      // The folder's new place is unknown, so its watches are dropped rather than left to report
      // under the old path.
      if (s.is_dir) remove_tree(s.event.paths.front());
    }
    deliver_ready();
  }

  void handle(const inotify_event& e) {
    // An overflow record has no valid watch descriptor, so it must be handled before the lookup,
    // which would discard it.
    if (e.mask & IN_Q_OVERFLOW) {
      fail_all("the event queue overflowed; changes were lost");
      return;
    }
    Watch w;
    {
      std::lock_guard lock(mutex);
      auto it = watches.find(e.wd);
      if (it == watches.end()) return;
      // The kernel has already removed this watch, for example because the folder was deleted, so
      // only the record is left to erase.
      if (e.mask & IN_IGNORED) {
        watches.erase(it);
        return;
      }
      // Copied so that the rest runs without the lock: `add_one` and `rename_tree` take it
      // themselves, and the mutex is not recursive.
      w = it->second;
    }
    // The kernel pads the name with zero bytes up to `len`, so it is read as a C string. It is
    // absent when the event concerns the watched item itself.
    const std::string name = e.len > 0 ? std::string(e.name) : std::string();
    const std::string path = name.empty() ? w.path : w.path + "/" + name;
    const bool is_dir = (e.mask & IN_ISDIR) != 0;

    if (e.mask & IN_CREATE) {
      emit(make_event(FsEventKind::Created, path));
      if (is_dir && w.recursive) watch_new_folder(path, w.root);
    } else if (e.mask & IN_MODIFY) {
      emit(make_modified(FsModifyKind::Content, FsNameSide::Unspecified, {path}));
    } else if (e.mask & IN_ATTRIB) {
      emit(make_modified(FsModifyKind::Metadata, FsNameSide::Unspecified, {path}));
    } else if (e.mask & IN_CLOSE_WRITE) {
      emit(make_event(FsEventKind::Accessed, path));
    } else if (e.mask & IN_DELETE) {
      emit(make_event(FsEventKind::Removed, path));
    } else if (e.mask & IN_MOVED_FROM) {
      // Queued as pending, because only a matching move-in or the end of the wait tells a rename
      // from a departure.
      slots.push_back(Slot{make_modified(FsModifyKind::Name, FsNameSide::OldName, {path}), e.cookie, true, is_dir,
                           w.root});
    } else if (e.mask & IN_MOVED_TO) {
      for (auto& s : slots) {
        if (s.pending && s.cookie == e.cookie) {
          const std::string from = s.event.paths.front();
          // The waiting slot is rewritten in place, so the rename is delivered at the position of
          // the move-out.
          s.event = make_modified(FsModifyKind::Name, FsNameSide::Both, {from, path});
          s.pending = false;
          if (is_dir) rename_tree(from, path);
          return;
        }
      }
      emit(make_modified(FsModifyKind::Name, FsNameSide::NewName, {path}));
      if (is_dir && w.recursive) watch_new_folder(path, w.root);
    } else if ((e.mask & IN_DELETE_SELF) && w.is_root) {
      // Only roots report their own removal; for a folder further down, the watch on its parent
      // does so.
      emit(make_event(FsEventKind::Removed, w.path));
    } else if ((e.mask & IN_MOVE_SELF) && w.is_root) {
      emit(make_modified(FsModifyKind::Name, FsNameSide::OldName, {w.path}));
    }
  }

  // The folder is watched before it is listed, so an entry created in between may be reported
  // twice but is not missed.
  void watch_new_folder(const std::string& path, const std::string& root) {
    if (auto added = add_one(path, root, true, false); !added) {
      fail(root, fmt::format("cannot watch '{}': {}", path, added.error()));
      return;
    }
    add_tree(path, root, true);
  }

  void run() {
    // Records are read in place through a cast pointer, hence the alignment. One read can return
    // many of them.
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{inotify_fd, POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
      // Without a pending move-out the wait has no limit. With one, 20 ms without an event makes
      // poll return 0, which settles the moves.
      const int timeout = has_pending() ? kMovePairWaitMs : -1;
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail_all(fmt::format("waiting for events failed: {}", os_error_text(errno)));
        return;
      }
      // The stop signal is checked before reading, so events still unread or queued at this point
      // are not delivered.
      if (fds[1].revents != 0) return;
      if (n == 0) {
        settle_moves();
        continue;
      }
      const ssize_t got = ::read(inotify_fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail_all(fmt::format("reading events failed: {}", os_error_text(errno)));
        return;
      }
      for (ssize_t off = 0; off < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + off);
        handle(*e);
        // A record is the fixed header plus `len` bytes of name, so the step differs from one
        // record to the next.
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      deliver_ready();
    }
  }
};

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<FileWatcher>, std::string> FileWatcher::create(FsEventHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return std::unexpected(os_error_text(errno));
  impl->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->wake_fd < 0) return std::unexpected(os_error_text(errno));
  try {
    // The pointer stays valid when ownership passes to the FileWatcher below, since moving a
    // unique_ptr does not move the object.
    Impl* raw = impl.get();
    impl->reader = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

// The write ends even a poll without a time limit. The handler is cleared after the join, when the
// reader can no longer call it. This must not run from within the handler, as a thread cannot join
// itself.
FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(impl_->wake_fd, &one, sizeof one);
  if (impl_->reader.joinable()) impl_->reader.join();
  impl_->handler = nullptr;
}

std::expected<void, std::string> FileWatcher::watch(const std::string& path, bool recursive) {
  auto root = impl_->add_one(path, path, recursive, true);
  if (!root) return std::unexpected(root.error());
  if (!recursive) return {};
  // Folders below the root, added here rather than on the reader thread.
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      path, std::filesystem::directory_options::skip_permission_denied, ec);
  if (ec) return {};  // a single file: nothing below it
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    if (auto added = impl_->add_one(it->path().string(), path, true, false); !added) {
      // Takes back what was added for this root so far, so a failed call does not leave it partly
      // watched.
      impl_->forget_root(path);
      return std::unexpected(fmt::format("{}: {}", it->path().string(), added.error()));
    }
  }
  return {};
}

}  // namespace kx
