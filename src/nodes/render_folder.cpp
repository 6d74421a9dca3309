#include "nodes/render_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

namespace kx {

RenderFolder::RenderFolder() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kx-render-XXXXXX").string();
  if (!ec && ::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

RenderFolder::~RenderFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::expected<std::string, std::string> read_rendered_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!in || ec) return std::unexpected(fmt::format("cannot read '{}'", path.string()));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::unexpected(fmt::format("cannot read '{}'", path.string()));
  return bytes;
}

}  // namespace kx
