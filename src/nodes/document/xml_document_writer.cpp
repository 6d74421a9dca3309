#include "nodes/document/xml_document_writer.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "nodes/document/serializer_rows.hpp"
#include "nodes/document/xml_tree.hpp"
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
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

bool is_name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c) {
  return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::string indent_of(int depth, bool pretty) { return pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : ""; }

std::string qualified(std::string_view ns, std::string_view name) {
  return ns.empty() ? std::string(name) : fmt::format("{}:{}", ns, name);
}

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

std::string at_byte(std::size_t offset, std::string_view message) { return fmt::format("at byte {}: {}", offset, message); }

bool is_name(std::string_view name) {
  if (name.empty()) return false;
  bool first = true;
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char c = utf8_next(name, pos);
    if (!c.valid || !(c.code == ':' || (first ? is_name_start(c.code) : is_name_char(c.code)))) return false;
    first = false;
    pos += c.length;
  }
  return true;
}

std::string_view prefix_of(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// Names, attributes, references and prefixes of one element and its subtree.
std::string element_problem(const pugi::xml_node& root) {
  struct Frame {
    pugi::xml_node node;
    std::vector<std::string> declared;  // prefixes declared by this node's ancestors and itself
  };
  std::vector<Frame> stack{{root, {"xml", "xmlns"}}};
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const pugi::xml_node& node = frame.node;
    const auto offset = static_cast<std::size_t>(node.offset_debug());
    if (node.type() == pugi::node_pcdata) {
      if (!xml_resolve_references(node.value(), true)) return at_byte(offset, "undefined entity");
      continue;
    }
    if (node.type() != pugi::node_element) continue;
    if (!is_name(node.name())) return at_byte(offset, fmt::format("invalid element name '{}'", node.name()));
    std::set<std::string_view> names;
    for (const pugi::xml_attribute& a : node.attributes()) {
      const std::string_view name = a.name();
      if (!is_name(name)) return at_byte(offset, fmt::format("invalid attribute name '{}'", name));
      if (!names.insert(name).second) return at_byte(offset, fmt::format("attribute '{}' is repeated", name));
      if (!xml_resolve_references(a.value(), true)) return at_byte(offset, "undefined entity");
      if (name.starts_with("xmlns:")) frame.declared.emplace_back(name.substr(6));
    }
    auto declared = [&](std::string_view prefix) {
      if (prefix.empty()) return true;
      for (const std::string& p : frame.declared)
        if (p == prefix) return true;
      return false;
    };
    if (!declared(prefix_of(node.name())))
      return at_byte(offset, fmt::format("undeclared prefix '{}'", prefix_of(node.name())));
    for (const pugi::xml_attribute& a : node.attributes())
      if (!declared(prefix_of(a.name())))
        return at_byte(offset, fmt::format("undeclared prefix '{}'", prefix_of(a.name())));
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
      stack.push_back(Frame{child, frame.declared});
  }
  return {};
}

}  // namespace

std::string apply_text_transform(std::string_view text, std::string_view transform) {
  if (transform == "trim") return std::string(trim_unicode_white_space(text));
  if (transform == "to_int") {
    const auto d = read_double(trim_unicode_white_space(text));
    if (!d) return std::string(text);
    if (std::isnan(*d)) return "0";
    constexpr double kMax = 9223372036854775807.0;
    if (*d >= kMax) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (*d <= -kMax) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(std::trunc(*d)));
  }
  if (transform == "to_float") {
    std::string number(trim_unicode_white_space(text));
    for (char& c : number)
      if (c == ',') c = '.';
    const auto d = read_double(number);
    return d ? float_to_text(*d) : std::string(text);
  }
  if (transform == "to_bool") {
    const std::string lower = text_to_lower(text);
    const bool yes = lower == "1" || lower == "si" || lower == "s\xC3\xAC" || lower == "yes" || lower == "true";
    return yes ? "true" : "false";
  }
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
  if (out.empty()) return "_field";
  const Utf8Char first = utf8_next(out, 0);
  if (!is_name_start(first.code)) out.insert(out.begin(), '_');
  return out;
}

std::string cdata_section(std::string_view text, std::string_view indent, std::string_view name) {
  std::string content = xml_valid_chars(text);
  for (auto at = content.find("]]>"); at != std::string::npos; at = content.find("]]>", at + 15))
    content.replace(at, 3, "]]]]><![CDATA[>");
  return fmt::format("{}<{}><![CDATA[{}]]></{}>", indent, name, content, name);
}

std::string frame_xml_document(const XmlDocumentFrame& frame, std::string_view body) {
  const std::string_view separator = frame.pretty ? "\n" : "";
  std::vector<std::string> declarations = frame.declarations;
  if (body.find(" xsi:nil=\"true\"") != std::string_view::npos) {
    bool declared = false;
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
    if (node.kind == "attribute" || node.xmlName.empty()) continue;
    const std::string name = qualified(node.ns, node.xmlName);
    const Value* value = present_value(row, node.sourceField);
    if (node.kind == "cdata") {
      if (!value && node.nullable == "omit") continue;
      lines.push_back(
          cdata_section(value ? apply_text_transform(value_to_text(*value), node.transform) : "", indent, name));
      continue;
    }
    const bool has_children = node.children && !node.children->empty();
    if (has_children || node.kind == "group") {
      std::string attributes;
      std::vector<XmlLegacyNode> inner_nodes;
      for (const XmlLegacyNode& child : node.children.value_or(std::vector<XmlLegacyNode>{})) {
        if (child.kind != "attribute") {
          inner_nodes.push_back(child);
          continue;
        }
        if (child.xmlName.empty()) continue;
        if (const Value* v = present_value(row, child.sourceField)) {
          attributes += fmt::format(" {}=\"{}\"", qualified(child.ns, child.xmlName),
                                    xml_escape(apply_text_transform(value_to_text(*v), child.transform)));
        }
      }
      const std::string inner = render_legacy_nodes(row, inner_nodes, depth + 1, pretty);
      const std::string_view separator = pretty ? "\n" : "";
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
  const std::string body = nodes.empty() ? render_legacy_nodes(row, default_nodes(row), 1, frame.pretty)
                                         : render_legacy_nodes(row, nodes, 1, frame.pretty);
  return frame_xml_document(frame, body);
}

std::string xml_well_formed_problem(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_next(text, pos);
    if (!c.valid || !is_xml_char(c.code)) return at_byte(pos, "character not allowed in XML");
    pos += c.length;
  }
  pugi::xml_document doc;
  constexpr unsigned kFlags = pugi::parse_cdata | pugi::parse_eol;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8);
  if (!parsed) {
    // The reader reports an element still open at the end as a mismatch at the last byte.
    if (parsed.status == pugi::status_end_element_mismatch && static_cast<std::size_t>(parsed.offset) + 1 >= text.size())
      return "unclosed elements";
    if (parsed.status == pugi::status_no_document_element) return "0 root elements (expected 1)";
    return at_byte(static_cast<std::size_t>(parsed.offset), parsed.description());
  }
  std::size_t roots = 0;
  for (pugi::xml_node top = doc.first_child(); top; top = top.next_sibling()) {
    if (top.type() == pugi::node_element) ++roots;
    else if (top.type() == pugi::node_pcdata)
      return at_byte(static_cast<std::size_t>(top.offset_debug()), "text outside the root element");
  }
  if (roots != 1) return fmt::format("{} root elements (expected 1)", roots);
  return element_problem(doc.document_element());
}

XmlCheck check_xml_well_formed(bool validate, std::string_view on_error, std::string text) {
  if (!validate) return XmlCheckPass{std::move(text)};
  std::string problem = xml_well_formed_problem(text);
  if (problem.empty()) return XmlCheckPass{std::move(text)};
  if (on_error == "skip") return XmlCheckSkip{};
  if (on_error == "stop") return XmlCheckStop{std::move(problem)};
  if (on_error == "empty") return XmlCheckPass{std::string()};
  return XmlCheckReject{std::move(problem)};
}

}  // namespace kx
