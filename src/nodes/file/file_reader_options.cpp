/*
 * Turns a node's settings into the FileReadOptions a reader runs on, and gives readers the step
 * that passes a row on under a limit. read_source_format looks up the format and hands over to
 * read_file_read_options, which settles format and fields first and takes the document limits from
 * read_document_limits. deliver_row stands apart: it works on the caller's count and sink while
 * rows are read.
 */
#include "nodes/file/file_reader_options.hpp"

#include <algorithm>

#include "engine/plan/settings_getters.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

// "\t" (backslash, t) is a tab; a blank setting takes `default_text` (empty: none);
// else the first character.
std::optional<char32_t> char_setting(const NodeSpec& spec, std::string_view key, std::string_view default_text) {
  const std::string text = get_prop_str(spec, key, default_text);
  if (text.empty()) return std::nullopt;
  if (text == "\\t") return U'\t';
  return utf8_next(text, 0).code;
}

}  // namespace

std::expected<FileReadOptions, std::string> read_source_format(const NodeSpec& spec) {
  return read_file_read_options(spec, get_prop_str(spec, "format", "csv"));
}

std::expected<FileReadOptions, std::string> read_file_read_options(const NodeSpec& spec, std::string_view format) {
  FileReadOptions o;
  // Lower-cased before use, so that "TSV" also gets the tab as its default delimiter below.
  o.format = ascii_lower(std::string(format));
  // The designer compiles the panel's schema into config "fields"; a hand-written plan may
  // put it in props.
  const Json* fields = get_prop(spec, "fields");
  // A JSON null in the config counts as absent and leaves the props list in force.
  if (const Json* compiled = get_config(spec, "fields"); compiled != nullptr && !compiled->is_null()) fields = compiled;
  if (fields != nullptr && !fields->is_null()) {
    Json holder = Json::object();
    holder["fields"] = *fields;
    auto read = field_types_from_config(holder);
    if (!read) return std::unexpected(read.error());
    o.fields = std::move(*read);
  }
  o.delimiter = char_setting(spec, "delimiter", o.format == "tsv" ? "\t" : ",").value_or(U',');
  o.quote = char_setting(spec, "quoteChar", "\"").value_or(U'"');
  // An absent escape setting means a backslash; an empty one means no escape.
  const Json* escape_value = get_prop(spec, "escapeChar");
  // Absent must be told apart here: with an empty default, char_setting gives none for an absent
  // setting and for an empty one alike.
  if (escape_value == nullptr || escape_value->is_null()) {
    note_prop_default(spec, "escapeChar", "\\");
    o.escape = U'\\';
  } else {
    o.escape = char_setting(spec, "escapeChar", "");
  }
  o.comment = char_setting(spec, "commentChar", "");
  o.has_header = get_prop_bool(spec, "hasHeader", true);
  o.skip_rows = get_prop_u64(spec, "skipRows", 0);
  o.limit = get_prop_u64(spec, "limit", 0);
  o.encoding = get_prop_str(spec, "encoding", "utf-8");
  o.sheet_name = get_prop_str(spec, "sheetName", "");
  o.start_row = get_prop_u64(spec, "startRow", 1);
  if (o.start_row == 0) o.start_row = 1;
  o.json_path = get_prop_str(spec, "jsonPath", "$");
  o.json_whole_value = get_prop_str(spec, "jsonStructure", "object") != "array";
  o.binary_hex = get_prop_str(spec, "binaryEncoding", "base64") == "hex";
  o.max_sheet_cells = get_prop_u64(spec, "maxSheetCells", o.max_sheet_cells);
  const std::uint64_t strings_mb = get_prop_u64(spec, "maxSharedStringsMb", o.max_shared_string_bytes >> 20);
  // Capped before the shift, so a huge setting cannot overflow: 5000 becomes 4095, which gives
  // 4293918720 bytes, just under 4 GiB.
  o.max_shared_string_bytes = std::min<std::uint64_t>(strings_mb, 4095) << 20;
  o.limits = read_document_limits(spec);
  return o;
}

DocumentLimits read_document_limits(const NodeSpec& spec) {
  DocumentLimits limits;
  const std::uint64_t mb = get_prop_u64(spec, "maxValueMB", limits.max_value_bytes >> 20);
  limits.max_value_bytes = std::min<std::uint64_t>(mb, kMaxValueMB) << 20;
  limits.max_depth = static_cast<std::size_t>(get_prop_u64(spec, "maxDepth", limits.max_depth));
  return limits;
}

bool deliver_row(Row&& row, std::uint64_t& remaining, const RowSink& sink) {
  // Tested before the sink is called, so with a limit of 2 the third row is refused unmoved; the
  // second still returns true, with remaining at 0.
  if (remaining == 0) return false;
  if (!sink(std::move(row))) return false;
  --remaining;
  return true;
}

}  // namespace kx
