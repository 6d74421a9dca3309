/*
 * Builds one row's record as a string and writes it to the target, followed by the configured line
 * ending.
 */
#include "nodes/file/xml_record_writer.hpp"

#include "nodes/row_rendering.hpp"
#include "engine/text/xml_escape.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

std::expected<void, std::string> write_xml_record(FileTarget& target, const Row& row,
                                                  std::span<const std::string> columns,
                                                  const FileSinkSettings& settings) {
  std::string line = "  <record>";
  for (const auto& column : columns) {
    const Value* v = row_get(row, column);
    // Computed once per column, so the opening and closing tags match.
    const std::string name = keep_name_chars(column);
    line += '<';
    line += name;
    line += '>';
    // A missing column and a null both give an empty element, so records keep the same elements in
    // the same order.
    if (v && !is_null(*v)) line += xml_escape(value_to_text(*v));
    line += "</";
    line += name;
    line += '>';
  }
  line += "</record>";
  if (auto w = write_target_text(target, line, settings.encoding); !w) return w;
  return write_target_text(target, settings.line_ending, settings.encoding);
}

}  // namespace kx
