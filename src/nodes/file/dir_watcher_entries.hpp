// The files a directory watcher sees: one file's entry read from the file system,
// the listing of a folder filtered by name pattern, size and age, the scan order,
// and the rows built from entries (seven columns for a scan, nine for a change).
// Blocking file-system calls; pure otherwise; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rows/row.hpp"

namespace kx {

struct FileEntry {
  std::string path;
  std::string filename;
  std::string extension;  // after the last dot of the name; empty without one
  std::string directory;  // parent; empty when the path has none
  std::uint64_t size = 0;
  std::optional<std::string> created_at;   // birth time where the file system keeps it
  std::optional<std::string> modified_at;  // RFC 3339 UTC, "+00:00"
  std::int64_t modified_ns = 0;            // since 1970-01-01 UTC; negative before it
};

struct ScanFilter {
  std::string pattern = "*";  // `*` and `?`, ASCII case-insensitive
  bool recursive = false;
  std::uint64_t max_age_min = 0;  // 0: no limit
  std::uint64_t min_size = 0;     // 0: no minimum
};

// The path's entry read now, following a symbolic link; none when it cannot be
// read or is not a regular file.
std::optional<FileEntry> file_entry_for_path(const std::string& path);

// True when the entry passes `min_size` and `max_age_min` (a future time passes).
bool entry_within_limits(const FileEntry& entry, std::uint64_t min_size, std::uint64_t max_age_min);

// Appends the files of `directory` that match, each folder's listing taken in name
// byte order, a subfolder scanned at its place when `recursive`; symbolic links are
// listed as files and never followed. The error is "cannot list '{}': {}" for the
// folder itself; a subfolder that cannot be listed adds a text to `warnings`, and
// an entry that vanishes while listed is skipped.
std::expected<void, std::string> scan_directory(const std::string& directory, const ScanFilter& filter,
                                                std::vector<FileEntry>& out, std::vector<std::string>& warnings);

// Stable sort: "modified", "created" (absent first), "size", anything else the
// lower-cased name; exactly "desc" reverses each comparison.
void sort_file_entries(std::vector<FileEntry>& entries, std::string_view sort_by, std::string_view sort_dir);

// path, filename, extension, directory, size, created_at, modified_at; with an
// event kind also event and old_path.
Row file_entry_row(const FileEntry& entry, const std::optional<std::string>& kind,
                   const std::optional<std::string>& old_path);
// The nine-column row of a path that is gone: size and times Null.
Row vanished_entry_row(const std::string& path, const std::string& kind, const std::optional<std::string>& old_path);

}  // namespace kx
