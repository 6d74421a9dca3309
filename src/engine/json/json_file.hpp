// Reading a per-user file as UTF-8 text, and parsing JSON text with the reader's
// error description. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

// The whole file; errors are the operating system's description.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);
std::expected<Json, std::string> parse_json_text(std::string_view text);

}  // namespace kx
