// Temporary files beside a file that is being replaced, created or extended:
// ".<name>.kx-<pid>-<start>-<8 hex digits>.tmp" in the file's folder, named by the
// process that writes it (its id and its start time since boot, in clock ticks) and
// locked (flock) for as long as the writer has it open. A later run removes one
// only when its process is gone and nobody holds it, so what a killed process left
// goes and a live run's file stays (also one that is closed and waits to be put in
// place). The lock goes with the open file, so it survives other descriptors of the
// same file being closed (a library that writes by path).
//
// Thread-safe; the names are random, so writers of one target never share one.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace kx {

// A fresh temporary name beside `path` (a local or a remote path with "/").
std::string temp_name_beside(std::string_view path);
// True when `entry` (a bare file name) is a temporary name beside some file.
bool is_temp_name(std::string_view entry);

struct LockedTemp {
  int fd = -1;  // open for writing, holding the lock; the caller closes it
  std::string path;
};

struct TempCreateError {
  int error = 0;     // errno of the create
  std::string path;  // the name it tried
};

// Creates a new temporary file beside `path` with `mode` (before the umask).
std::expected<LockedTemp, TempCreateError> create_locked_temp_beside(const std::string& path, mode_t mode);

// Whether the process that wrote the temporary file named `entry` is still running.
// True when that cannot be told.
bool temp_writer_alive(std::string_view entry);

// True when `entry` is a temporary name beside a file named `name` (both bare
// names) whose writing process is gone; for folders the lock cannot reach (remote ones).
bool is_dead_temp_of(std::string_view entry, std::string_view name);

// Removes the temporary files in `folder` (empty: the working folder) whose
// process is gone and that nobody holds; returns how many went.
std::size_t remove_dead_temps(const std::string& folder);
// The same for the temporary files beside the file named `name` (a bare name) only.
std::size_t remove_dead_temps_of(const std::string& folder, std::string_view name);

}  // namespace kx
