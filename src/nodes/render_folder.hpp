// A private folder under the system's temporary folder, removed with its content:
// where the file writers render a file that goes nowhere on this machine (the FTP
// sink's upload, the file a preview shows). Owned by one task.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace kx {

struct RenderFolder {
  std::filesystem::path path;  // empty when the folder could not be made
  RenderFolder();
  ~RenderFolder();
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
};

// The whole file; "cannot read '{}'".
std::expected<std::string, std::string> read_rendered_file(const std::filesystem::path& path);

}  // namespace kx
