/*
 * Turns paths into FileEntry values and entries into rows. A scan lists a folder, stats each name
 * and filters by pattern, size and age before an entry reaches the caller's list, while
 * file_entry_for_path looks up a single path. Both build entries with make_entry, so names and
 * times are formed the same way. They differ on symbolic links: a scan describes the link itself,
 * a single lookup its target.
 */
#include "nodes/file/dir_watcher_entries.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/exec/node_messages.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/glob_match_ci.hpp"
#include "engine/text/utf8.hpp"

namespace kx {

namespace {

namespace fs = std::filesystem;

struct Stat {
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::optional<std::int64_t> born_ns;
};

std::int64_t to_ns(const statx_timestamp& t) {
  // Seconds may be negative while the nanosecond part counts forward: -1 s and 500,000,000 ns give
  // -500,000,000.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

std::optional<Stat> stat_path(const std::string& path, bool follow) {
  struct statx sx {};
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  Stat st;
  st.is_dir = S_ISDIR(sx.stx_mode);
  st.is_regular = S_ISREG(sx.stx_mode);
  st.size = sx.stx_size;
  st.modified_ns = to_ns(sx.stx_mtime);
  // statx can succeed without a birth time, so the returned mask has to be checked; otherwise a
  // zero would read as 1970.
  if ((sx.stx_mask & STATX_BTIME) != 0) st.born_ns = to_ns(sx.stx_btime);
  return st;
}

std::string time_text(std::int64_t ns) {
  return utc_rfc3339(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns))));
}

// The path's name, extension and parent as texts.
void fill_names(const std::string& path, FileEntry& entry) {
  const fs::path p(path);
  entry.path = utf8_lossy(path);
  entry.filename = utf8_lossy(p.filename().native());
  entry.directory = utf8_lossy(p.parent_path().native());
  // "archive.tar.gz" gives "gz", ".profile" gives "profile", and a name ending in a dot gives an
  // empty extension.
  const std::size_t dot = entry.filename.rfind('.');
  entry.extension = dot == std::string::npos ? std::string() : entry.filename.substr(dot + 1);
}

FileEntry make_entry(const std::string& path, const Stat& st) {
  FileEntry entry;
  fill_names(path, entry);
  entry.size = st.size;
  entry.modified_ns = st.modified_ns;
  entry.modified_at = time_text(st.modified_ns);
  if (st.born_ns) entry.created_at = time_text(*st.born_ns);
  return entry;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The names in one folder, in byte order; the error is the cause.
std::expected<std::vector<std::string>, std::string> list_names(const std::string& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> names;
  // An increment that fails sets `ec` and turns the iterator into the end one, so the loop stops
  // and the check after it catches a listing cut short.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  if (ec) return std::unexpected(ec.message());
  // Directory order is unspecified; sorting makes the scan order repeatable, and the later stable
  // sorts fall back on it for ties.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks depth first and appends to `out`. A subfolder that cannot be listed costs a warning and
// the walk goes on; the top folder is listed by scan_directory, where the same failure is an
// error.
void scan_folder(const std::string& directory, const std::vector<std::string>& names, const ScanFilter& filter,
                 std::vector<FileEntry>& out, std::vector<std::string>& warnings) {
  for (const std::string& name : names) {
    const std::string path = (fs::path(directory) / name).native();
    // Not following links makes a link to a folder look like a non-folder, so the recursion cannot
    // run in a circle through links.
    auto st = stat_path(path, false);
    if (!st) continue;  // gone since the listing
    if (st->is_dir) {
      if (!filter.recursive) continue;
      auto inner = list_names(path);
      if (!inner) {
        warnings.push_back(fmt::format("cannot list '{}': {}", utf8_lossy(path), inner.error()));
        continue;
      }
      scan_folder(path, *inner, filter, out, warnings);
      continue;
    }
    // The pattern is tested after the folder branch and on the bare name, so "*.csv" still
    // descends into a folder named "reports".
    if (!glob_match_ci(filter.pattern, utf8_lossy(name))) continue;
    FileEntry entry = make_entry(path, *st);
    if (entry_within_limits(entry, filter.min_size, filter.max_age_min)) out.push_back(std::move(entry));
  }
}

}  // namespace

std::optional<FileEntry> file_entry_for_path(const std::string& path) {
  auto st = stat_path(path, true);
  if (!st || !st->is_regular) return std::nullopt;
  return make_entry(path, *st);
}

bool entry_within_limits(const FileEntry& entry, std::uint64_t min_size, std::uint64_t max_age_min) {
  if (entry.size < min_size) return false;
  if (max_age_min == 0) return true;
  const std::int64_t age_ns = now_ns() - entry.modified_ns;
  if (age_ns <= 0) return true;
  // Whole minutes, rounded down: with a limit of 5, an age of 359 s counts as 5 and passes, while
  // 360 s counts as 6 and fails.
  const auto minutes = static_cast<std::uint64_t>(age_ns / 1'000'000'000 / 60);
  return minutes <= max_age_min;
}

std::expected<void, std::string> scan_directory(const std::string& directory, const ScanFilter& filter,
                                                std::vector<FileEntry>& out, std::vector<std::string>& warnings) {
  auto names = list_names(directory);
  if (!names) return std::unexpected(fmt::format("cannot list '{}': {}", directory, names.error()));
  scan_folder(directory, *names, filter, out, warnings);
  return {};
}

void sort_file_entries(std::vector<FileEntry>& entries, std::string_view sort_by, std::string_view sort_dir) {
  const bool desc = sort_dir == "desc";
  // Swapping the operands, rather than reversing the sorted list, keeps equal entries in scan
  // order in both directions.
  auto ordered = [desc](const auto& a, const auto& b) { return desc ? b < a : a < b; };
  if (sort_by == "modified") {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const FileEntry& a, const FileEntry& b) { return ordered(a.modified_ns, b.modified_ns); });
  } else if (sort_by == "created") {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const FileEntry& a, const FileEntry& b) { return ordered(a.created_at, b.created_at); });
  } else if (sort_by == "size") {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const FileEntry& a, const FileEntry& b) { return ordered(a.size, b.size); });
  } else {
    std::vector<std::pair<std::string, FileEntry>> keyed;
    keyed.reserve(entries.size());
    // Lower-cased names are computed once here, not in each comparison. The entry is moved when
    // the pair is built, after its name was read.
    for (FileEntry& e : entries) keyed.emplace_back(text_to_lower(e.filename), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return ordered(a.first, b.first); });
    for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
  }
}

namespace {

Value optional_text(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(Null{});
}

Row name_columns(const FileEntry& entry) {
  Row row = row_new();
  row_set(row, "path", Value(entry.path));
  row_set(row, "filename", Value(entry.filename));
  row_set(row, "extension", Value(entry.extension));
  row_set(row, "directory", Value(entry.directory));
  return row;
}

}  // namespace

Row file_entry_row(const FileEntry& entry, const std::optional<std::string>& kind,
                   const std::optional<std::string>& old_path) {
  Row row = name_columns(entry);
  row_set(row, "size", Value(static_cast<std::int64_t>(entry.size)));
  row_set(row, "created_at", optional_text(entry.created_at));
  row_set(row, "modified_at", optional_text(entry.modified_at));
  if (kind) {
    row_set(row, "event", Value(*kind));
    row_set(row, "old_path", optional_text(old_path));
  }
  return row;
}

// Keeps the columns and order of a change row, so readers see one shape whether or not the file
// still exists. The name columns come from the path text alone.
Row vanished_entry_row(const std::string& path, const std::string& kind, const std::optional<std::string>& old_path) {
  FileEntry names;
  fill_names(path, names);
  Row row = name_columns(names);
  row_set(row, "size", Value(Null{}));
  row_set(row, "created_at", Value(Null{}));
  row_set(row, "modified_at", Value(Null{}));
  row_set(row, "event", Value(kind));
  row_set(row, "old_path", optional_text(old_path));
  return row;
}

}  // namespace kx
