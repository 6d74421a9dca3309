// A file-system watcher over Linux inotify. It reports changes under the folders
// it watches through a handler called on its own reader thread, in the order the
// kernel reports them:
//   created → Created; written → Modified/Content; attributes → Modified/Metadata;
//   removed → Removed; a move inside the watched tree → Modified/Name/Both (old
//   path, new path; paired by the kernel's cookie); a move out → Modified/Name/
//   OldName; a move in → Modified/Name/NewName; a closed written file → Accessed.
// Recursive watching covers the folders present at the start and every folder that
// appears later (its content present before the watch was added is reported as
// created). A watcher failure — the kernel's event queue overflowed, or a folder
// could not be watched — is written to standard error and reported as a Rescan
// item naming the watched root, never dropped.
//
// Destroying the watcher wakes and joins the reader thread, then releases the
// handler (so a handler that owns a channel's sender closes that channel).
// Thread safety: `watch` may be called from any thread; the handler runs on the
// reader thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/fs_event.hpp"

namespace kx {

using FsEventHandler = std::function<void(FsEvent)>;

class FileWatcher {
public:
  // Sets up the kernel queue and starts the reader thread; the error is the cause.
  static std::expected<std::unique_ptr<FileWatcher>, std::string> create(FsEventHandler handler);

  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Starts watching `path` (a folder, or a single file), with every folder below
  // it when `recursive`. The error is the cause ("No such file or directory").
  std::expected<void, std::string> watch(const std::string& path, bool recursive);

  struct Impl;

private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx
