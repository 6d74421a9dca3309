/*
 * Turns one row into the text of an XML document. build_xml_document picks the layout, either the
 * given nodes or one element per column, render_legacy_nodes writes the body by calling itself for
 * nested nodes, and frame_xml_document puts the root and the declaration around it. Values pass
 * through apply_text_transform before they are escaped, so a transform sees the plain text. The
 * body is rendered before the frame because the root's declarations depend on what the body
 * contains.
 */
#include "nodes/document/xml_document_writer.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "nodes/document/serializer_rows.hpp"
#include "nodes/row_rendering.hpp"
#include "engine/text/case_mapping.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/xml_escape.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

std::optional<double> read_double(std::string_view text) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // The number must fill the whole text: "12abc" gives none, and so does "1e999", which is out of
  // a double's range.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

// Element names made from column names hold no ":".
bool is_name_start(char32_t c) { return c != ':' && is_xml_name_start(c); }
bool is_name_char(char32_t c) { return c != ':' && is_xml_name_char(c); }

std::string indent_of(int depth, bool pretty) { return pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : ""; }

std::string qualified(std::string_view ns, std::string_view name) {
  return ns.empty() ? std::string(name) : fmt::format("{}:{}", ns, name);
}

// Absent, Null and an empty field name all come back as nullptr, so callers have one case for "no
// value".
const Value* present_value(const Row& row, std::string_view field) {
  if (field.empty()) return nullptr;
  const Value* v = row_get(row, field);
  return v && !std::holds_alternative<Null>(*v) ? v : nullptr;
}

std::vector<XmlLegacyNode> default_nodes(const Row& row) {
  std::vector<XmlLegacyNode> nodes;
  for (const std::string& column : sorted_column_names(row)) {
    XmlLegacyNode node;
    node.xmlName = xml_element_name_of(column);
    node.sourceField = column;
    node.kind = "element";
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace

std::string apply_text_transform(std::string_view text, std::string_view transform) {
  if (transform == "trim") return std::string(trim_unicode_white_space(text));
  if (transform == "to_int") {
    const auto d = read_double(trim_unicode_white_space(text));
    // Text that is no number comes back as it was, untrimmed; " 12.9 " becomes "12" and "-3.7"
    // becomes "-3", since the fraction is cut off.
    if (!d) return std::string(text);
    // from_chars also reads "nan" and "inf". NaN has no integer value, so it becomes "0"; the
    // infinities fall to the limits below.
    if (std::isnan(*d)) return "0";
    // As a double this constant rounds up to 2^63, one past the largest int64. Hence the >= test:
    // casting a value that large would be undefined behaviour.
    constexpr double kMax = 9223372036854775807.0;
    if (*d >= kMax) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (*d <= -kMax) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(std::trunc(*d)));
  }
  if (transform == "to_float") {
    std::string number(trim_unicode_white_space(text));
    // A decimal comma is accepted, so "3,5" reads as 3.5. "1,234.5" turns into "1.234.5", which
    // does not read, and the original text is returned.
    for (char& c : number)
      if (c == ',') c = '.';
    const auto d = read_double(number);
    return d ? float_to_text(*d) : std::string(text);
  }
  if (transform == "to_bool") {
    const std::string lower = text_to_lower(text);
    // The escaped bytes are the UTF-8 form of "ì". Whatever is not in this list, the empty text
    // included, becomes "false".
    const bool yes = lower == "1" || lower == "si" || lower == "s\xC3\xAC" || lower == "yes" || lower == "true";
    return yes ? "true" : "false";
  }
  // Keeps what stands before the first "T"; without one, find gives npos and substr keeps the
  // whole text.
  if (transform == "to_date") return std::string(text.substr(0, text.find('T')));
  if (transform == "uppercase") return text_to_upper(text);
  if (transform == "lowercase") return text_to_lower(text);
  return std::string(text);
}

std::string xml_element_name_of(std::string_view column) {
  std::string kept = keep_name_chars(column);
  std::string out;
  for (std::size_t pos = 0; pos < kept.size();) {
    const Utf8Char c = utf8_next(kept, pos);
    if (c.valid && is_name_char(c.code)) out.append(kept, pos, c.length);
    pos += c.length;
  }
  // A column with no usable character still needs a name, since an element cannot have an empty
  // one.
  if (out.empty()) return "_field";
  const Utf8Char first = utf8_next(out, 0);
  // Digits and "-" may continue a name but not begin one, so "2nd" becomes "_2nd".
  if (!is_name_start(first.code)) out.insert(out.begin(), '_');
  return out;
}

std::string cdata_section(std::string_view text, std::string_view indent, std::string_view name) {
  std::string content = xml_valid_chars(text);
  // "a]]>b" becomes two sections holding "a]]" and ">b". The replacement is 15 characters long and
  // contains "]]>" itself, so the search resumes behind it; resuming at `at` would never end.
  for (auto at = content.find("]]>"); at != std::string::npos; at = content.find("]]>", at + 15))
    content.replace(at, 3, "]]]]><![CDATA[>");
  return fmt::format("{}<{}><![CDATA[{}]]></{}>", indent, name, content, name);
}

std::string frame_xml_document(const XmlDocumentFrame& frame, std::string_view body) {
  const std::string_view separator = frame.pretty ? "\n" : "";
  std::vector<std::string> declarations = frame.declarations;
  // An undeclared prefix would make the document ill-formed for namespace-aware readers, so the
  // rendered body is searched for the attribute text that render_legacy_nodes writes.
  if (body.find(" xsi:nil=\"true\"") != std::string_view::npos) {
    bool declared = false;
    // The "=" is part of the test, so a longer prefix such as "xsi2" does not count as xsi.
    for (const std::string& d : declarations) declared = declared || d.starts_with("xmlns:xsi=");
    if (!declared) declarations.emplace_back("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
  }
  std::string attributes;
  for (const std::string& d : declarations) attributes += " " + d;
  std::string out;
  if (frame.declaration) {
    out += fmt::format("<?xml version=\"1.0\" encoding=\"{}\"?>", frame.encoding);
    out += separator;
  }
  out += fmt::format("<{}{}>{}{}{}</{}>", frame.root_name, attributes, separator, body, separator, frame.root_name);
  return out;
}

std::string render_legacy_nodes(const Row& row, const std::vector<XmlLegacyNode>& nodes, int depth, bool pretty) {
  const std::string indent = indent_of(depth, pretty);
  std::vector<std::string> lines;
  for (const XmlLegacyNode& node : nodes) {
    // Attributes belong in the start tag of their parent, which collects them below; one at the
    // top level of the layout has no parent here and writes nothing.
    if (node.kind == "attribute" || node.xmlName.empty()) continue;
    const std::string name = qualified(node.ns, node.xmlName);
    const Value* value = present_value(row, node.sourceField);
    if (node.kind == "cdata") {
      // Only "omit" drops a CDATA node without a value; other settings write an empty section.
      // This differs from plain elements, which are dropped unless "empty" or "xsi_nil" is set.
      if (!value && node.nullable == "omit") continue;
      lines.push_back(
          cdata_section(value ? apply_text_transform(value_to_text(*value), node.transform) : "", indent, name));
      continue;
    }
    const bool has_children = node.children && !node.children->empty();
    // A node with children writes them and not its own value. The children read from the same row,
    // as nesting shapes the output without changing the data.
    if (has_children || node.kind == "group") {
      std::string attributes;
      std::vector<XmlLegacyNode> inner_nodes;
      for (const XmlLegacyNode& child : node.children.value_or(std::vector<XmlLegacyNode>{})) {
        if (child.kind != "attribute") {
          inner_nodes.push_back(child);
          continue;
        }
        if (child.xmlName.empty()) continue;
        // An attribute without a value is left out altogether; `nullable` is not consulted for it.
        if (const Value* v = present_value(row, child.sourceField)) {
          attributes += fmt::format(" {}=\"{}\"", qualified(child.ns, child.xmlName),
                                    xml_attribute_escape(apply_text_transform(value_to_text(*v), child.transform)));
        }
      }
      const std::string inner = render_legacy_nodes(row, inner_nodes, depth + 1, pretty);
      const std::string_view separator = pretty ? "\n" : "";
      // With nothing inside, the element closes itself but keeps its attributes.
      if (inner.empty()) lines.push_back(fmt::format("{}<{}{}/>", indent, name, attributes));
      else lines.push_back(fmt::format("{}<{}{}>{}{}{}{}</{}>", indent, name, attributes, separator, inner, separator,
                                       indent, name));
      continue;
    }
    if (!value) {
      if (node.nullable == "empty") lines.push_back(fmt::format("{}<{}/>", indent, name));
      else if (node.nullable == "xsi_nil") lines.push_back(fmt::format("{}<{} xsi:nil=\"true\"/>", indent, name));
      continue;
    }
    lines.push_back(fmt::format("{}<{}>{}</{}>", indent, name,
                                xml_escape(apply_text_transform(value_to_text(*value), node.transform)), name));
  }
  return join_parts(lines, pretty ? "\n" : "");
}

std::string build_xml_document(const Row& row, const std::vector<XmlLegacyNode>& nodes, const XmlDocumentFrame& frame) {
  // The body starts at depth 1, two spaces when pretty, because the root stands at depth 0.
  const std::string body = nodes.empty() ? render_legacy_nodes(row, default_nodes(row), 1, frame.pretty)
                                         : render_legacy_nodes(row, nodes, 1, frame.pretty);
  return frame_xml_document(frame, body);
}

}  // namespace kx
