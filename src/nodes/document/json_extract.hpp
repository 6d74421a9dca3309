// JSON parser extraction: a row field read as a JSON document, the parser's JSON
// path dialect, one output row built from one element of a flow, and the parent
// fields merged into it. Pure functions over caller-owned values; the failure
// tally is the caller's and is updated in place.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/json_parser_config.hpp"
#include "engine/json/json.hpp"
#include "engine/json/json_data_reader.hpp"
#include "engine/plan/field_mapping.hpp"
#include "engine/rows/row.hpp"

namespace kx {

using FailureTally = std::map<std::string, ConversionFailures, std::less<>>;

// Why a row's field gave no document: `reason` "source_field_missing" (absent or
// Null) or "invalid_json", with what is wrong and where for the latter.
struct RowDocumentError {
  std::string reason;
  std::string detail;
};

// The document held by the field: a Json value as it is, a String parsed as JSON
// text (the JSON data reader's rules and limits), any other value as its JSON form.
std::expected<Json, RowDocumentError> row_field_json(const Row& row, std::string_view field,
                                                     const DocumentLimits& limits = {});

// The value at `path` (a.b[2].c, an optional leading "$" or "$.", a final "[*]"
// ignored); null when any step fails.
const Json* json_path_get(const Json& root, std::string_view path);

enum class ExtractMark { Kept, Skipped, KeptWithError };

struct Extracted {
  Row row;
  ExtractMark mark = ExtractMark::Kept;
};

// The value an absent field with onMissing "default" takes: Null without a
// default; the text itself for the types "", "any" and "string" (of the transform,
// else the declared type); otherwise the text read as that type, or Null.
Value missing_field_default(const std::optional<std::string>& default_value, std::string_view type,
                            std::string_view transform);

// Counts one failed conversion of `field`; the first failure's type is kept.
void tally_failure(FailureTally& failures, const std::string& field, const std::string& type);

// A flow's fields as json_parser_extract reads them, worked out once per run: each
// field's paths, and the row's columns (a repeated name keeps its first place and
// takes the later field's value).
struct JsonFlowPlan {
  std::vector<JsonFieldPaths> paths;
  std::vector<std::size_t> slots;  // field -> column
  std::vector<bool> keeps;         // field -> its type and transform leave every value as it is
  SchemaRef schema;
  // Every field reads one member of the element by its plain name (no "." or "["),
  // and nothing from the document: the element's members can be matched as they
  // are read, without building the element.
  bool members_only = false;
};
JsonFlowPlan json_flow_plan(const JsonParserFlow& flow);

// The row of the flow's fields from the values found for them (null: none found),
// as json_parser_extract builds it.
Extracted json_parser_row(const JsonParserFlow& flow, const JsonFlowPlan& plan, const std::vector<const Json*>& found,
                          FailureTally& failures);

// One row from `item` with the flow's fields. A path written from the document
// root ("$...") that finds nothing in the item is read on `document`.
Extracted json_parser_extract(const Json& item, const Json& document, const JsonParserFlow& flow,
                              const JsonFlowPlan& plan, FailureTally& failures);
Extracted json_parser_extract(const Json& item, const Json& document, const JsonParserFlow& flow,
                              FailureTally& failures);

// The parent part of a merged row: the flow's parentFields in order, or every
// field but `excluded`.
Row copy_row_fields(const Row& row, std::string_view excluded, const JsonParserFlow& flow);

}  // namespace kx
