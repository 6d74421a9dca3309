// A text written by the XML serializer as an element's text and another as an
// attribute value, and both read back by the XML reader; shared by the tests and
// the fuzz target.
#pragma once

#include <optional>
#include <string>

#include "engine/rows/row_builders.hpp"
#include "nodes/document/xml_document_writer.hpp"
#include "nodes/document/xml_tree.hpp"

namespace kx::test {

struct XmlRoundTrip {
  std::string document;
  std::optional<std::string> text, attribute;  // none when the document did not read back
};

inline XmlRoundTrip xml_round_trip(const std::string& text, const std::string& attribute) {
  XmlLegacyNode at;
  at.xmlName = "a";
  at.sourceField = "attribute";
  at.kind = "attribute";
  XmlLegacyNode value;
  value.xmlName = "v";
  value.sourceField = "text";
  XmlLegacyNode item;
  item.xmlName = "item";
  item.kind = "group";
  item.children = std::vector<XmlLegacyNode>{at, value};
  XmlDocumentFrame frame;
  frame.root_name = "root";
  XmlRoundTrip out;
  out.document =
      build_xml_document(make_row({{"text", Value{text}}, {"attribute", Value{attribute}}}), {item}, frame);
  auto tree = xml_parse_tree(out.document, false);
  if (!tree) return out;
  const XmlElement& element = tree->elements[tree->elements[tree->root].children.at(0)];
  out.attribute = element.attributes.empty() ? "" : element.attributes[0].second;
  out.text.emplace();
  for (std::uint32_t child : element.children) *out.text += tree->elements[child].text;
  return out;
}

}  // namespace kx::test
