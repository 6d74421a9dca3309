// Texts through the XML serializer and back: any two texts, written as an element's
// text and as an attribute value, make a document that the well-formedness check
// passes and that the XML reader reads back as the same texts (characters XML cannot
// hold read as U+FFFD). The input is also checked as a document of its own: any
// bytes give a verdict, never a crash.
#include <string>

#include "engine/rows/row_builders.hpp"
#include "engine/text/xml_escape.hpp"
#include "fuzz_support.hpp"
#include "nodes/document/xml_document_writer.hpp"
#include "nodes/document/xml_tree.hpp"
#include "nodes/document/xml_well_formed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kx;
  const std::string_view input = fuzz::as_text(data, size);
  (void)xml_well_formed_problem(input);

  // Element text, then (after the first zero byte) the attribute value.
  const std::size_t cut = std::min(input.find('\0'), input.size());
  const std::string text(input.substr(0, cut));
  const std::string attribute(cut < input.size() ? input.substr(cut + 1) : std::string_view{});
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
  const Row row = test::make_row({{"text", Value{text}}, {"attribute", Value{attribute}}});
  const std::string document = build_xml_document(row, {item}, frame);
  KX_FUZZ_CHECK(xml_well_formed_problem(document).empty(), "the written document is well formed: " + document);
  auto tree = xml_parse_tree(document, false);
  KX_FUZZ_CHECK(tree.has_value(), "the written document reads back: " + document);
  const XmlElement& item_element = tree->elements[tree->elements[tree->root].children.at(0)];
  const std::string attribute_back = item_element.attributes.empty() ? "" : item_element.attributes[0].second;
  std::string text_back;
  for (std::uint32_t child : item_element.children) text_back += tree->elements[child].text;
  KX_FUZZ_CHECK(attribute_back == xml_valid_chars(attribute), "the attribute reads back: " + document);
  KX_FUZZ_CHECK(text_back == xml_valid_chars(text), "the element text reads back: " + document);
  return 0;
}
