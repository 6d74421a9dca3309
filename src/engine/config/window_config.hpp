// WindowConfig: the list of window functions that the window node computes.
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct WindowDef {
  std::string fn;
  std::string field;
  std::string output_field;
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> n;
  std::optional<ExprTree> expr;
  std::optional<Json> null_default;
};

struct WindowConfig {
  std::vector<WindowDef> windows;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<WindowDef>);
const RecordDecl& json_record(Tag<WindowConfig>);

std::expected<WindowDef, std::string> read_window_def(Json value);
std::expected<WindowConfig, std::string> read_window_config(Json value);

// Distance in rows of "lag" and "lead": `offset`, 1 when absent.
std::int64_t window_offset(const WindowDef& def);
// Count or size of "ntile", "topn_flag", "nth_value" and the moving functions:
// `n`, 3 when absent, 1 when below 2.
std::int64_t window_size(const WindowDef& def);
// Session gap of "sessionize" in seconds: `n` as given, 1800 when absent.
std::int64_t window_session_gap(const WindowDef& def);

bool is_window_function(const std::string& fn);
// Checks made when the node computes a function (unknown name, streak without condition).
std::expected<void, std::string> check_window_def(const WindowDef& def);

}  // namespace kx
