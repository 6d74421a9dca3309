#include "nodes/file/file_source_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "nodes/file/path_template.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    out.push_back(c.code);
    pos += c.length;
  }
  return out;
}

// The value of a variable or field as a path: none when absent or Null.
std::optional<std::string> path_text(const Value* value) {
  if (value == nullptr || is_null(*value)) return std::nullopt;
  return value_to_text(*value);
}

}  // namespace

bool wildcard_match(std::string_view pattern_text, std::string_view name_text) {
  const std::vector<char32_t> pattern = code_points(pattern_text);
  const std::vector<char32_t> name = code_points(name_text);
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star;  // pattern position of the last "*"
  std::size_t star_name = 0;        // name position that "*" has reached
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star) {
      p = *star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::expected<std::vector<std::string>, std::string> list_glob_matches(const std::string& directory,
                                                                       std::string_view pattern) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  const int fd = ::dirfd(dir);
  std::vector<std::string> paths;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that can't be read: both end the listing
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (!utf8_is_valid(name)) continue;
    if (!wildcard_match(pattern, name)) continue;
    paths.push_back(directory == "/" ? fmt::format("/{}", name) : fmt::format("{}/{}", directory, name));
  }
  ::closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::expected<std::string, std::string> incoming_row_path(const Row& row, std::string_view path_field) {
  auto path = path_text(row_get(row, path_field));
  if (!path) return std::unexpected(fmt::format("the incoming row has no '{}' field with the file path", path_field));
  return *path;
}

std::expected<SourcePathSettings, std::string> read_source_path_settings(const NodeSpec& spec,
                                                                         const Variables& variables) {
  SourcePathSettings s;
  s.source = get_prop_str(spec, "pathSource", "static");
  if (s.source == "flow") {
    s.path_field = get_prop_str(spec, "pathField", "path");
    return s;
  }
  if (s.source == "lane_var") {
    const std::string name = get_prop_str(spec, "laneVarName", "");
    if (name.empty()) return std::unexpected(std::string("path source is a lane variable, but no variable is selected"));
    const auto found = variables.find(name);
    auto path = path_text(found == variables.end() ? nullptr : &found->second);
    if (!path) return std::unexpected(fmt::format("lane variable '{}' is not set", name));
    s.path = std::move(*path);
    return s;
  }
  s.source = "static";
  auto glob = expand_path_vars(get_prop_str(spec, "glob", ""), variables, {});
  if (!glob) return std::unexpected(glob.error());
  s.glob = std::string(trim_unicode_white_space(*glob));
  if (!s.glob.empty()) {
    const std::size_t slash = s.glob.rfind('/');
    if (slash == std::string::npos) {
      s.glob_directory = ".";
      s.glob_pattern = s.glob;
    } else if (slash == 0) {
      s.glob_directory = "/";
      s.glob_pattern = s.glob.substr(1);
    } else {
      s.glob_directory = s.glob.substr(0, slash);
      s.glob_pattern = s.glob.substr(slash + 1);
    }
    if (s.glob_directory.find_first_of("*?") != std::string::npos) {
      return std::unexpected(
          fmt::format("glob '{}': wildcards are allowed only in the file name, not in the directory", s.glob));
    }
    return s;
  }
  auto path = expand_path_vars(get_prop_str(spec, "path", ""), variables, {});
  if (!path) return std::unexpected(path.error());
  if (trim_unicode_white_space(*path).empty()) return std::unexpected(std::string("no file path configured"));
  s.path = std::move(*path);
  return s;
}

std::expected<std::vector<std::string>, std::string> resolve_source_paths(const SourcePathSettings& s,
                                                                          const Row* incoming) {
  if (s.source == "flow") {
    if (incoming == nullptr) {
      return std::unexpected(
          fmt::format("path source is the incoming flow, but no row arrived (field '{}')", s.path_field));
    }
    auto path = incoming_row_path(*incoming, s.path_field);
    if (!path) return std::unexpected(path.error());
    return std::vector<std::string>{std::move(*path)};
  }
  if (s.source == "static" && !s.glob.empty()) {
    auto matches = list_glob_matches(s.glob_directory, s.glob_pattern);
    if (!matches) {
      return std::unexpected(
          fmt::format("glob '{}': cannot read '{}': {}", s.glob, s.glob_directory, matches.error()));
    }
    return matches;
  }
  return std::vector<std::string>{s.path};
}

std::expected<std::vector<std::string>, std::string> resolve_source_paths(const NodeSpec& spec,
                                                                          const Variables& variables,
                                                                          const Row* incoming) {
  auto settings = read_source_path_settings(spec, variables);
  if (!settings) return std::unexpected(settings.error());
  return resolve_source_paths(*settings, incoming);
}

std::expected<std::vector<std::string>, std::string> paths_from_rows(std::string_view path_field,
                                                                     const std::vector<Row>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto path = path_text(row_get(rows[i], path_field));
    if (!path) {
      return std::unexpected(fmt::format("incoming row {} has no '{}' field with the file path", i + 1, path_field));
    }
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::expected<std::vector<std::string>, std::string> paths_from_rows(const NodeSpec& spec,
                                                                     const std::vector<Row>& rows) {
  return paths_from_rows(get_prop_str(spec, "pathField", "path"), rows);
}

}  // namespace kx
