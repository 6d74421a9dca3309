// The XML parser's element tree and paths: a document read into an arena of
// elements linked by index, flow paths selecting elements, relative and absolute
// field paths, and one record built from one element. The path language: names
// separated by "/", "[*]" ignored, "@name" for an attribute, "text()" for text.
// Pure functions; a tree is owned by one task while its row is handled.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/config/xml_parser_config.hpp"
#include "nodes/document/json_extract.hpp"
#include "engine/rows/row.hpp"

namespace kx {

inline constexpr std::uint32_t kNoElement = UINT32_MAX;
// Deeper documents are refused as unreadable.
inline constexpr std::size_t kXmlMaxDepth = 1000;

struct XmlElement {
  std::uint32_t parent = kNoElement;
  std::string name;        // as written, prefix included
  std::string local_name;  // after the last ":"
  std::vector<std::uint32_t> children;
  std::string text;  // own text pieces and CDATA, in order
  std::vector<std::pair<std::string, std::string>> attributes;  // unique keys, prefix removed
};

struct XmlTree {
  std::vector<XmlElement> elements;  // in start-tag order
  std::uint32_t root = kNoElement;
};

// Path helpers: the path without every "[*]"; its pieces between "/" (empty ones
// dropped); a name's part after its last ":".
std::string xml_path_without_markers(std::string_view path);
std::vector<std::string_view> xml_path_pieces(std::string_view path);
std::string_view xml_local_name(std::string_view name);

// Text with its character and entity references resolved (the five predefined
// entities and references to characters XML allows); an unknown one stays as
// written, or gives none when `strict`.
std::optional<std::string> xml_resolve_references(std::string_view raw, bool strict);

// Fails with the reader's message, or when the document holds no element or
// nests deeper than kXmlMaxDepth.
std::expected<XmlTree, std::string> xml_parse_tree(std::string_view text, bool trim);

std::vector<std::uint32_t> xml_select(const XmlTree& tree, std::string_view flow_path, bool ignore_namespaces);
std::string xml_element_text(const XmlTree& tree, std::uint32_t element);
std::uint32_t xml_find_descendant(const XmlTree& tree, std::uint32_t element, std::string_view path,
                                  bool ignore_namespaces);
std::optional<std::string> xml_child_value(const XmlTree& tree, std::uint32_t element, std::string_view path,
                                           bool ignore_namespaces);

struct XmlExtractOptions {
  bool ignore_namespaces = true;
  bool trim_text = true;
  bool apply_types = false;
};

// One record of the flow from the element; failed conversions (only with
// apply_types) are tallied under the field's name.
Extracted xml_parser_extract(const XmlTree& tree, std::uint32_t element, const XmlParserFlow& flow,
                             const XmlExtractOptions& options, FailureTally& failures);

}  // namespace kx
