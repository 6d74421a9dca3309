// Writes that are on disk when they return: an addition to the end of a file, and the
// replacement of a file in one step. Free functions; callers that share a file hold
// their own lock around them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kx {

// Adds `text` to the end of `path` and flushes it to disk; a file it creates has its
// name flushed too.
std::expected<void, std::string> append_synced(const std::filesystem::path& path, std::string_view text);
// Replaces `path` with `text` through "<path>.new" (a crash leaves either the old file
// or the new one), the rename itself flushed to disk.
std::expected<void, std::string> replace_synced(const std::filesystem::path& path, std::string_view text);

}  // namespace kx
