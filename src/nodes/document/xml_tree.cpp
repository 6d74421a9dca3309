/*
 * Builds an element tree from a whole document with pugixml, picks the elements a flow path names,
 * and turns each into a row. The tree is one vector whose elements know parent and children by
 * index, so paths can be followed down and ancestors up. xml_parse_tree comes first, xml_select
 * then gives element indices, and xml_parser_extract resolves each field against one of them. The
 * path helpers are shared with the streamed reading, which builds the same kind of tree for
 * xml_parser_extract to read.
 */
#include "nodes/document/xml_tree.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "engine/plan/field_typing.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {
namespace {

// The character a reference body ("lt", "#65", "#x41") stands for.
std::optional<std::string> reference_text(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "apos") return "'";
  if (body == "quot") return "\"";
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  // A lower-case x alone marks hex. For "#X41" the digits would be "X41", which from_chars
  // refuses.
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t code = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // The digits must be used up entirely, so "#65z" gives nothing, as does a number too large for
  // 32 bits. "#x41" gives 65, the letter A.
  if (ec != std::errc{} || end != digits.data() + digits.size() || !is_xml_char(code)) return std::nullopt;
  std::string out;
  utf8_append(out, code);
  return out;
}

}  // namespace

std::string xml_path_without_markers(std::string_view path) {
  std::string out(path);
  for (auto at = out.find("[*]"); at != std::string::npos; at = out.find("[*]")) out.erase(at, 3);
  return out;
}

// Empty pieces are left out: "/a//b/" gives a and b. The views point into the text behind `path`,
// which the caller must keep alive.
std::vector<std::string_view> xml_path_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

std::string_view xml_local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Strict gives none as soon as one '&' starts no known reference; otherwise that '&' is kept as
// written. "x&foo;y&lt;" is none when strict and "x&foo;y<" when not.
std::optional<std::string> xml_resolve_references(std::string_view raw, bool strict) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const auto amp = raw.find('&', pos);
    // With no further '&', the length passed is larger than the text left, and substr cuts it to
    // the rest.
    out.append(raw.substr(pos, amp - pos));
    if (amp == std::string_view::npos) break;
    const auto semi = raw.find(';', amp);
    auto resolved = semi == std::string_view::npos ? std::nullopt : reference_text(raw.substr(amp + 1, semi - amp - 1));
    if (resolved) {
      out += *resolved;
      pos = semi + 1;
    } else {
      if (strict) return std::nullopt;
      out += '&';
      // Resumes right after the '&' and not after the semicolon, which may belong to a later
      // reference: "a & b &lt;" becomes "a & b <".
      pos = amp + 1;
    }
  }
  return out;
}

namespace {

std::string_view local_part(std::string_view name) { return xml_local_name(name); }

const std::string& element_name(const XmlElement& e, bool ignore_namespaces) {
  return ignore_namespaces ? e.local_name : e.name;
}

std::vector<std::string_view> path_pieces(std::string_view path) { return xml_path_pieces(path); }
std::string without_any_marker(std::string_view path) { return xml_path_without_markers(path); }

// Stored keys are local names, so `key` has to come without a prefix.
std::optional<std::string> attribute(const XmlElement& e, std::string_view key) {
  for (const auto& [k, v] : e.attributes)
    if (k == key) return v;
  return std::nullopt;
}

// An element's own text comes before that of its children, whatever their order in the document:
// `<a>x<b>y</b>z</a>` gives "xzy". The recursion is as deep as the tree, which xml_parse_tree
// bounds by kXmlMaxDepth.
void append_descendant_text(const XmlTree& tree, std::uint32_t element, std::string& out) {
  const XmlElement& e = tree.elements[element];
  out += e.text;
  for (std::uint32_t child : e.children) append_descendant_text(tree, child, out);
}

bool is_ancestor(const XmlTree& tree, std::uint32_t candidate, std::uint32_t element) {
  for (std::uint32_t p = tree.elements[element].parent; p != kNoElement; p = tree.elements[p].parent)
    if (p == candidate) return true;
  return false;
}

// A path that does not continue the flow path: the element it names among the
// ancestors of `element`, or the only one it names.
std::optional<std::string> absolute_value(const XmlTree& tree, std::uint32_t element, std::string_view path,
                                          bool ignore_namespaces) {
  std::string_view element_path = path;
  std::optional<std::string_view> attr;
  if (const auto at = path.rfind("/@"); at != std::string_view::npos) {
    element_path = path.substr(0, at);
    attr = path.substr(at + 2);
  }
  std::vector<std::uint32_t> candidates{tree.root};
  const auto pieces = path_pieces(element_path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first piece may name the root itself; if it does not, the search starts with the root's
    // children.
    if (i == 0 && element_name(tree.elements[tree.root], ignore_namespaces) == pieces[0]) continue;
    std::vector<std::uint32_t> next;
    for (std::uint32_t c : candidates)
      for (std::uint32_t child : tree.elements[c].children)
        if (element_name(tree.elements[child], ignore_namespaces) == pieces[i]) next.push_back(child);
    candidates = std::move(next);
  }
  std::uint32_t taken = kNoElement;
  for (std::uint32_t c : candidates) {
    // An ancestor is preferred: for a record inside the second of two `order` elements, a path to
    // `order` means the second one.
    if (is_ancestor(tree, c, element)) {
      taken = c;
      break;
    }
  }
  // With no ancestor among them, a sole candidate is taken, such as one header for the whole
  // document. Several candidates give no value, as nothing tells which is meant.
  if (taken == kNoElement && candidates.size() == 1) taken = candidates.front();
  if (taken == kNoElement) return std::nullopt;
  if (attr) return attribute(tree.elements[taken], *attr);
  return xml_element_text(tree, taken);
}

std::optional<std::string> field_value(const XmlTree& tree, std::uint32_t e, std::string_view flow_base,
                                       std::string_view path, bool ignore_namespaces) {
  if (path.empty()) return xml_element_text(tree, e);
  if (path.front() == '@') return attribute(tree.elements[e], path.substr(1));
  if (path.front() != '/') {
    if (path == "text()") return xml_element_text(tree, e);
    return xml_child_value(tree, e, path, ignore_namespaces);
  }
  // For the base /r/item, the path /r/item/name reads `name` below the record, while /r/items
  // falls through to absolute_value. An empty base, from a flow path of "/", makes absolute paths
  // start at the record.
  if (path.size() > flow_base.size() && path.starts_with(flow_base) && path[flow_base.size()] == '/') {
    const std::string_view rest = path.substr(flow_base.size() + 1);
    if (rest.starts_with('@')) return attribute(tree.elements[e], rest.substr(1));
    if (rest.empty() || rest == "text()") return xml_element_text(tree, e);
    return xml_child_value(tree, e, rest, ignore_namespaces);
  }
  if (path == flow_base) return xml_element_text(tree, e);
  return absolute_value(tree, e, path, ignore_namespaces);
}

struct TreeBuilder {
  XmlTree tree;
  bool trim;

  void add_text(XmlElement& e, std::string_view raw) {
    // Without strict a value is always returned, so the dereference holds. The local string must
    // outlive the view that trimming gives.
    std::string text = *xml_resolve_references(raw, false);
    // Each run is trimmed on its own before joining, so ` a <b/> c ` gives "ac" as the element's
    // own text.
    e.text += trim ? trim_unicode_white_space(text) : std::string_view(text);
  }

  std::uint32_t add_element(const pugi::xml_node& node, std::uint32_t parent) {
    XmlElement e;
    e.parent = parent;
    e.name = node.name();
    e.local_name = std::string(local_part(e.name));
    for (const pugi::xml_attribute& a : node.attributes()) {
      std::string key(local_part(a.name()));
      // One unresolvable reference empties the whole value. StreamReader::start does the same, as
      // it does for repeated local names below; the two must stay alike for both readings to give
      // equal rows.
      std::string value = xml_resolve_references(a.value(), true).value_or(std::string());
      bool replaced = false;
      for (auto& [k, v] : e.attributes) {
        if (k == key) {
          v = std::move(value);
          replaced = true;
          break;
        }
      }
      if (!replaced) e.attributes.emplace_back(std::move(key), std::move(value));
    }
    // Taken before push_back, so it is the new element's own position. References into `elements`
    // do not survive this call.
    const auto index = static_cast<std::uint32_t>(tree.elements.size());
    tree.elements.push_back(std::move(e));
    if (parent != kNoElement) tree.elements[parent].children.push_back(index);
    if (tree.root == kNoElement) tree.root = index;
    return index;
  }
};

}  // namespace

std::expected<XmlTree, std::string> xml_parse_tree(std::string_view text, bool trim) {
  pugi::xml_document doc;
  // Escapes are not among the flags, so references arrive as written and xml_resolve_references
  // decides on them. Text of white space alone is kept, which matters when trimming is off.
  constexpr unsigned kFlags = pugi::parse_cdata | pugi::parse_wconv_attribute | pugi::parse_eol | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kFlags, pugi::encoding_utf8);
  if (!parsed) {
    // The place as line and column (bytes since the line's start), from 1.
    const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
    return std::unexpected(fmt::format("{} at line {} column {}", parsed.description(), line, column));
  }
  TreeBuilder builder{XmlTree{}, trim};
  // Depth-first over the document without recursion: (node, its element index).
  std::vector<std::pair<pugi::xml_node, std::uint32_t>> stack;
  // Walked backwards so that the first element is popped first and becomes the root. A later
  // top-level element is added without a parent, so no path from the root reaches it.
  for (pugi::xml_node top = doc.last_child(); top; top = top.previous_sibling())
    if (top.type() == pugi::node_element) stack.emplace_back(top, kNoElement);
  // Runs in step with `stack`: each push, pop and reversal of one has to be made on the other.
  std::vector<std::size_t> depth_of(stack.size(), 1);
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    const std::size_t depth = depth_of.back();
    stack.pop_back();
    depth_of.pop_back();
    if (depth > kXmlMaxDepth) return std::unexpected(std::string("the document nests too deeply"));
    const std::uint32_t index = builder.add_element(node, parent);
    const std::size_t mark = stack.size();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      switch (child.type()) {
        case pugi::node_pcdata: builder.add_text(builder.tree.elements[index], child.value()); break;
        // CDATA content is literal: no references are resolved in it and it is not trimmed.
        case pugi::node_cdata: builder.tree.elements[index].text += child.value(); break;
        case pugi::node_element:
          stack.emplace_back(child, index);
          depth_of.push_back(depth + 1);
          break;
        default: break;
      }
    }
    // Children were pushed in document order, but the stack pops from its end. Reversing just
    // those above `mark` makes the first child come next, so indices follow document order.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    std::reverse(depth_of.begin() + static_cast<std::ptrdiff_t>(mark), depth_of.end());
  }
  if (builder.tree.root == kNoElement) return std::unexpected(std::string("the document holds no element"));
  return std::move(builder.tree);
}

std::vector<std::uint32_t> xml_select(const XmlTree& tree, std::string_view flow_path, bool ignore_namespaces) {
  if (tree.root == kNoElement) return {};
  const std::string path = without_any_marker(flow_path);
  const auto pieces = path_pieces(path);
  if (pieces.empty()) return {tree.root};
  std::vector<std::uint32_t> set{tree.root};
  auto name_of = [&](std::uint32_t e) -> const std::string& { return element_name(tree.elements[e], ignore_namespaces); };
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // A sole element already bearing the name stays, which makes the root's name optional: under a
    // root `r`, /r/o/item and /o/item select the same elements.
    if (set.size() == 1 && name_of(set.front()) == pieces[i]) continue;
    std::vector<std::uint32_t> next;
    for (std::uint32_t e : set)
      for (std::uint32_t child : tree.elements[e].children)
        if (name_of(child) == pieces[i]) next.push_back(child);
    set = std::move(next);
    if (set.empty()) return {};
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t e : set) {
    // An element that itself bears the last name is taken in place of its children. That lets a
    // path naming the root alone select the root; it also means that for /a/b/b the outer b is
    // selected, not a b inside it.
    if (name_of(e) == pieces.back()) {
      out.push_back(e);
      continue;
    }
    for (std::uint32_t child : tree.elements[e].children)
      if (name_of(child) == pieces.back()) out.push_back(child);
  }
  return out;
}

std::string xml_element_text(const XmlTree& tree, std::uint32_t element) {
  std::string out;
  append_descendant_text(tree, element, out);
  // The ends are trimmed here whatever the settings; those affect the text inside.
  return std::string(trim_unicode_white_space(out));
}

// Takes the first matching child at each step and does not go back: for a/b, a first `a` without a
// `b` gives kNoElement even if a second `a` has one. An empty path gives the element itself.
std::uint32_t xml_find_descendant(const XmlTree& tree, std::uint32_t element, std::string_view path,
                                  bool ignore_namespaces) {
  for (std::string_view piece : path_pieces(path)) {
    std::uint32_t found = kNoElement;
    for (std::uint32_t child : tree.elements[element].children) {
      if (element_name(tree.elements[child], ignore_namespaces) == piece) {
        found = child;
        break;
      }
    }
    if (found == kNoElement) return kNoElement;
    element = found;
  }
  return element;
}

std::optional<std::string> xml_child_value(const XmlTree& tree, std::uint32_t element, std::string_view path,
                                           bool ignore_namespaces) {
  if (const auto at = path.rfind("/@"); at != std::string_view::npos) {
    const std::string_view element_part = path.substr(0, at);
    const std::uint32_t target =
        element_part.empty() ? element : xml_find_descendant(tree, element, element_part, ignore_namespaces);
    if (target == kNoElement) return std::nullopt;
    return attribute(tree.elements[target], path.substr(at + 2));
  }
  if (path == "text()") return xml_element_text(tree, element);
  // Seven is the length of "/text()"; "name/text()" reads the same as "name".
  if (path.ends_with("/text()")) path.remove_suffix(7);
  if (path.empty()) return xml_element_text(tree, element);
  const std::uint32_t target = xml_find_descendant(tree, element, path, ignore_namespaces);
  if (target == kNoElement) return std::nullopt;
  return xml_element_text(tree, target);
}

Extracted xml_parser_extract(const XmlTree& tree, std::uint32_t element, const XmlParserFlow& flow,
                             const XmlExtractOptions& options, FailureTally& failures) {
  Extracted out{row_new(), ExtractMark::Kept};
  std::string base = without_any_marker(flow.xpath);
  while (base.ends_with('/')) base.pop_back();
  for (const XmlParserField& field : flow.fields) {
    const std::string path = without_any_marker(field.xpath);
    std::optional<std::string> text = field_value(tree, element, base, path, options.ignore_namespaces);
    if (text && options.trim_text) *text = std::string(trim_unicode_white_space(*text));
    // An element that is there but empty counts as missing, just like an absent one, so onMissing
    // covers both.
    if (!text || text->empty()) {
      // Drops the fields read so far along with the row; the remaining fields are not looked at.
      if (field.onMissing == "skip") return Extracted{row_new(), ExtractMark::Skipped};
      // The field becomes null and the other fields are still read, so the row stays complete
      // apart from its mark.
      if (field.onMissing == "error") out.mark = ExtractMark::KeptWithError;
      Value missing = Null{};
      if (field.onMissing == "default") {
        // A default goes through the field's type and transform when types are applied; otherwise
        // it is stored as given, or as null if there is none. Any other onMissing value leaves
        // null.
        missing = options.apply_types ? missing_field_default(field.defaultValue, field.type, field.transform)
                  : field.defaultValue ? Value(*field.defaultValue)
                                       : Value(Null{});
      }
      row_set(out.row, field.name, std::move(missing));
      continue;
    }
    if (options.apply_types) {
      MappedValue mapped = convert_mapped_value(std::move(*text), field.type, field.transform);
      // A failed conversion is counted under the field's name and does not change the row's mark;
      // the value that came back is stored all the same.
      if (mapped.failed_type) tally_failure(failures, field.name, *mapped.failed_type);
      row_set(out.row, field.name, std::move(mapped.value));
    } else {
      row_set(out.row, field.name, xml_parser_transform(*text, field.transform));
    }
  }
  return out;
}

}  // namespace kx
