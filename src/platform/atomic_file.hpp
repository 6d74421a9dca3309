// Replacing a file atomically (temporary file in the same folder, flushed, renamed
// over the old one, so a failed write leaves the old file as it was), and the
// user's home folder.
// Thread-safe; concurrent writers of one path get last-rename-wins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kx {

// Creates missing parent folders, then replaces `path` with `content` (file mode `mode`).
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode);
// True when `name` is a temporary file name that write_file_atomically uses while
// it replaces a file named `target_name` in the same folder.
bool is_atomic_write_temporary(std::string_view name, std::string_view target_name);
// The file a write to `path` replaces: `path`, or the end of its chain of symbolic
// links (at most 40 links; a relative link starts at the folder of the link).
std::filesystem::path write_target(const std::filesystem::path& path);
// The home folder: HOME, else USERPROFILE (a set but empty variable counts); none when neither is set.
std::optional<std::string> home_folder();

}  // namespace kx
