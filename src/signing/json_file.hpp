// File helpers of the signing area: reading a per-user file as UTF-8 text,
// parsing JSON text with the reader's error description, and replacing a file
// atomically (temporary file in the same folder, flushed, renamed over the old
// one, so a failed write leaves the old file as it was).
// Thread-safe; concurrent writers of one path get last-rename-wins.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "engine/json/json.hpp"

namespace kx {

// The whole file; errors are the operating system's description.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);
std::expected<Json, std::string> parse_json_text(std::string_view text);
// Creates missing parent folders, then replaces `path` with `content` (file mode `mode`).
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       mode_t mode);
// True when `name` is a temporary file name that write_file_atomically uses while
// it replaces a file named `target_name` in the same folder.
bool is_atomic_write_temporary(std::string_view name, std::string_view target_name);
// The home folder: HOME, else USERPROFILE (a set but empty variable counts); none when neither is set.
std::optional<std::string> home_folder();

}  // namespace kx
