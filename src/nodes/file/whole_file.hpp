// Reading a whole file into memory for the whole-file readers. Blocking; pure
// apart from the file system.
#pragma once

#include <expected>
#include <string>

namespace kx {

// The file's bytes, or "cannot read '{}': {}" (path, system error text).
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace kx
