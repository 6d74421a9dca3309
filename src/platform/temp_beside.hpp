// Temporary files beside a file that is being replaced, created or extended:
// ".<name>.kx-<8 hex digits>.tmp" in the file's folder. The local ones are created
// new and locked (flock) for as long as their writer has them open, so a later run
// tells a live one (locked) from one that a killed process left (unlocked) and
// removes only the latter. The lock goes with the open file, so it survives other
// descriptors of the same file being closed (a library that writes by path).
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

// Creates a new temporary file beside `path` with `mode` (before the umask).
// The error is an errno value of the create.
std::expected<LockedTemp, int> create_locked_temp_beside(const std::string& path, mode_t mode);

// Removes the temporary files in `folder` (empty: the working folder) that no
// process holds; returns how many went.
std::size_t remove_dead_temps(const std::string& folder);

}  // namespace kx
