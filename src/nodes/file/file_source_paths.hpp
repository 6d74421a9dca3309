// Which files a file source reads: one fixed path, the files of a directory whose
// names match a wildcard pattern, a path held by a lane variable, or paths carried
// by incoming rows. Path settings are read through the settings getters, so each
// key is recorded as used. Pure functions apart from listing directories; safe from
// any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// True when `pattern` matches the whole `name`, character by character (case
// counts): "?" is any one character, "*" any run of characters, including none.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The regular files of `directory` whose names match `pattern`, as "{dir}/{name}"
// ("/{name}" for the root), sorted by their bytes. Directories, symbolic links,
// unreadable entries and names that are not valid UTF-8 are passed over. Fails with
// the system's error text when the directory can't be listed.
std::expected<std::vector<std::string>, std::string> list_glob_matches(const std::string& directory,
                                                                       std::string_view pattern);

// The path that the field `path_field` of `row` holds (its value's text).
std::expected<std::string, std::string> incoming_row_path(const Row& row, std::string_view path_field);

// Where a file source's paths come from, read from its settings before any file or
// row is touched: the refusals of the settings (no path, no variable, a variable
// that is not set, wildcards in a glob's directory) come from this reading.
struct SourcePathSettings {
  std::string source;      // "flow", "lane_var" or "static" (any other value)
  std::string path_field;  // flow: the field of the incoming rows that holds the path
  std::string path;        // lane_var and static without a glob: the one path
  std::string glob;        // static: the expanded, trimmed glob; empty when there is none
  std::string glob_directory;
  std::string glob_pattern;
};

std::expected<SourcePathSettings, std::string> read_source_path_settings(const NodeSpec& spec,
                                                                         const Variables& variables);

// The paths the settings name: the incoming row's field ("flow"), the glob's
// matches (listing the directory) or the one path. `incoming` is the optional
// parameter row.
std::expected<std::vector<std::string>, std::string> resolve_source_paths(const SourcePathSettings& settings,
                                                                          const Row* incoming);

// Both steps at once: the paths for "pathSource" and its settings.
std::expected<std::vector<std::string>, std::string> resolve_source_paths(const NodeSpec& spec,
                                                                          const Variables& variables,
                                                                          const Row* incoming);

// One path per row, in row order, from the field `path_field`.
std::expected<std::vector<std::string>, std::string> paths_from_rows(std::string_view path_field,
                                                                     const std::vector<Row>& rows);
// The same, with the field named by "pathField".
std::expected<std::vector<std::string>, std::string> paths_from_rows(const NodeSpec& spec,
                                                                     const std::vector<Row>& rows);

}  // namespace kx
