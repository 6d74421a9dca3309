// Documents read as streams: when a File Input's only reader is the parser of its
// format, reading the document's field, the File Input hands each file over
// (document_file_row.hpp) and the parser reads it in pieces, building one record at
// a time, so memory follows the largest record, not the document.
//
// That holds for a File Input of XML, or of JSON read as one value (jsonStructure
// "object"), whose output goes to that parser alone, when the parser's flows
// stream: the reasons below say why others need the whole document, which the File
// Input then reads whole as before. Both nodes take the decision from the lane's
// plan through `streamed_document_parser`, so they always agree.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/config/json_parser_config.hpp"
#include "engine/config/xml_parser_config.hpp"
#include "engine/json/json_data_reader.hpp"
#include "engine/plan/plan.hpp"

namespace kx {

// Why the parser's flows need the whole document; none when they stream.
std::optional<std::string> json_parser_whole_document_reason(const JsonParserConfig& config);
std::optional<std::string> xml_parser_whole_document_reason(const XmlParserConfig& config);

// The steps of a JSON parser's flow path ("$.orders[*]", "data.items[2]"), as
// json_path_get walks them; none for a path it can never walk to a value.
std::optional<std::vector<JsonPathStep>> json_parser_path_steps(std::string_view path);

// The id of the parser that reads the files of File Input `source_id` as
// streams; none when the File Input hands its rows over as usual.
std::optional<std::string> streamed_document_parser(const LanePlan& lane, const std::string& source_id);

}  // namespace kx
