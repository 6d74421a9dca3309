// XML text of the xml_serializer: one document per row from the element layout
// (or one element per column), the text transforms of element values, the
// element names made from column names. Values are escaped (carriage returns, and
// tabs and line feeds in attributes, as character references, so that a reader gets
// them back unchanged), characters XML forbids become U+FFFD and "]]>" is split in
// CDATA, so the writer's own output is well formed. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/config/xml_plan.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// "trim", "to_int", "to_float", "to_bool", "to_date", "uppercase", "lowercase";
// any other name leaves the text unchanged.
std::string apply_text_transform(std::string_view text, std::string_view transform);

// A column name as an element name: the letters, digits, "-" and "_" that XML
// allows in names, "_" put first unless it starts with a letter or "_".
std::string xml_element_name_of(std::string_view column);

// The content of a CDATA section: forbidden characters replaced, "]]>" split.
std::string cdata_section(std::string_view text, std::string_view indent, std::string_view name);

struct XmlDocumentFrame {
  std::string root_name;
  std::vector<std::string> declarations;  // namespace declarations of the root
  bool declaration = true;
  std::string encoding = "UTF-8";
  bool pretty = false;
};

// The declaration line (when asked) and the root around `body`; the root also
// declares the xsi prefix when the body writes xsi:nil and no declaration names it.
std::string frame_xml_document(const XmlDocumentFrame& frame, std::string_view body);

std::string render_legacy_nodes(const Row& row, const std::vector<XmlLegacyNode>& nodes, int depth, bool pretty);

// One row's document; an empty layout writes one element per column in byte order.
std::string build_xml_document(const Row& row, const std::vector<XmlLegacyNode>& nodes, const XmlDocumentFrame& frame);

}  // namespace kx
