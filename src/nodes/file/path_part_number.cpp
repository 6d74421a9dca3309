/*
 * Splits off the folder, then inserts the number into the file name alone, so a dot in a folder
 * name is never taken for an extension.
 */
#include "nodes/file/path_part_number.hpp"

#include <fmt/format.h>

namespace kx {

std::string path_with_part_number(std::string_view path, std::uint64_t n) {
  const std::size_t slash = path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find('.');
  // ".env" with 1 gives ".env_1"; "a.tar.gz" with 2 gives "a_2.tar.gz".
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{}{}_{}", folder, name, n);
  return fmt::format("{}{}_{}{}", folder, name.substr(0, dot), n, name.substr(dot));
}

}  // namespace kx
