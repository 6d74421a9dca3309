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

// The paths for "pathSource" and its settings: the incoming row's field ("flow"),
// a lane variable ("lane_var"), else the "glob" matches or the one "path".
// `incoming` is the optional parameter row.
std::expected<std::vector<std::string>, std::string> resolve_source_paths(const NodeSpec& spec,
                                                                          const Variables& variables,
                                                                          const Row* incoming);

// One path per row, in row order, from the field named by "pathField".
std::expected<std::vector<std::string>, std::string> paths_from_rows(const NodeSpec& spec,
                                                                     const std::vector<Row>& rows);

}  // namespace kx
