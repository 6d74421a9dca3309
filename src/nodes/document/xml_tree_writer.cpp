/*
 * Turns output tree nodes into XML text by recursion: write_xml_tree walks one level of siblings,
 * container writes a node with child elements by calling write_xml_tree one level deeper, and leaf
 * writes a node that holds only a value. Attribute children are passed over in that walk and
 * written into their parent's start tag. A repeated node hands down a context of its own per row
 * or group, so that its descendants read the row being written. The context's pointers, except
 * mappings, are used without a null check and must be set by the caller.
 */
#include "nodes/document/xml_tree_writer.hpp"

#include <optional>

#include <fmt/format.h>

#include "engine/expr/truth.hpp"
#include "nodes/document/xml_document_writer.hpp"
#include "engine/text/xml_escape.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Told apart from a missing value because the two print differently: a leaf whose condition fails
// writes nothing, while a leaf with no value writes a self-closed tag.
struct Omitted {};
// Omitted, no value (none) or a text.
using NodeValue = std::variant<Omitted, std::optional<std::string>>;

std::string name_of(const XmlTreeNode& node) {
  return node.ns.empty() ? node.xmlName : fmt::format("{}:{}", node.ns, node.xmlName);
}

const Row& node_row(const XmlTreeNode& node, const XmlTreeContext& context) {
  if (!node.sourceHandle) return empty_row();
  const Row* row = handle_row(*context.collected, context.current, *node.sourceHandle);
  return row ? *row : empty_row();
}

// No field, a field the row lacks and a Null all end as no value. That differs from an empty text,
// which leaf writes as a start and an end tag with nothing between.
std::optional<std::string> field_text(const XmlTreeNode& node, const Row& row) {
  if (!node.sourceField) return std::nullopt;
  const Value* v = row_get(row, *node.sourceField);
  if (!v || std::holds_alternative<Null>(*v)) return std::nullopt;
  return value_to_text(*v);
}

NodeValue eval_tree_node_value(const XmlTreeNode& node, const Row& row, const XmlTreeContext& context) {
  if (!node.exprIr && !node.conditionIr) return field_text(node, row);
  auto eval = [&](const ExprTree& tree) {
    return eval_tree_expr(*context.exprs, tree, *context.collected, context.current, row, *context.variables);
  };
  // The condition runs first, so the expression is not evaluated for a node that is left out.
  if (node.conditionIr && !is_truthy(eval(*node.conditionIr))) return Omitted{};
  // An expression wins over sourceField, which is read only when there is none.
  if (node.exprIr) {
    Value v = eval(*node.exprIr);
    if (std::holds_alternative<Null>(v)) return std::optional<std::string>();
    return std::optional<std::string>(value_to_text(v));
  }
  return field_text(node, row);
}

std::string attribute_text(const XmlTreeNode& node, const XmlTreeContext& context) {
  std::string out;
  for (const XmlTreeNode& child : node.children) {
    if (child.kind != "attribute" || child.xmlName.empty()) continue;
    NodeValue v = eval_tree_node_value(child, node_row(child, context), context);
    // Null here for Omitted, and the second test below fails for no value, so either way the whole
    // attribute is left out; an empty text still writes it, with an empty value.
    const auto* text = std::get_if<std::optional<std::string>>(&v);
    if (text && *text) out += fmt::format(" {}=\"{}\"", name_of(child), xml_attribute_escape(**text));
  }
  return out;
}

// A node whose children are all attributes gives an empty list, and write_xml_tree then treats it
// as a leaf unless its kind is "group".
std::vector<XmlTreeNode> element_children(const XmlTreeNode& node) {
  std::vector<XmlTreeNode> out;
  for (const XmlTreeNode& child : node.children)
    if (child.kind != "attribute") out.push_back(child);
  return out;
}

std::string container(const XmlTreeNode& node, const XmlTreeContext& context, int depth,
                      const std::vector<XmlTreeNode>& inner_nodes) {
  // Two blanks per level: at depth 2 the tags stand four blanks in and the inner nodes, written at
  // depth 3, six.
  const std::string indent = context.pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
  const std::string_view separator = context.pretty ? "\n" : "";
  const std::string inner = write_xml_tree(inner_nodes, context, depth + 1);
  const std::string name = name_of(node);
  return fmt::format("{}<{}{}>{}{}{}{}</{}>", indent, name, attribute_text(node, context), separator, inner, separator,
                     indent, name);
}

// The row is passed in rather than looked up, so that a repeated leaf takes its field from the row
// being repeated. `wrote` is false only for an omitted node.
std::string leaf(const XmlTreeNode& node, const Row& row, const XmlTreeContext& context, int depth, bool& wrote) {
  NodeValue v = eval_tree_node_value(node, row, context);
  const auto* text = std::get_if<std::optional<std::string>>(&v);
  wrote = text != nullptr;
  if (!text) return {};
  const std::string indent = context.pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
  const std::string name = name_of(node);
  if (!*text) return fmt::format("{}<{}{}/>", indent, name, attribute_text(node, context));
  return fmt::format("{}<{}{}>{}</{}>", indent, name, attribute_text(node, context), xml_escape(**text), name);
}

}  // namespace

std::string write_xml_tree(const std::vector<XmlTreeNode>& nodes, const XmlTreeContext& context, int depth) {
  const std::string_view separator = context.pretty ? "\n" : "";
  const std::string indent = context.pretty ? std::string(static_cast<std::size_t>(depth) * 2, ' ') : "";
  std::vector<std::string> entries;
  for (const XmlTreeNode& node : nodes) {
    if (node.kind == "attribute" || node.xmlName.empty()) continue;
    if (node.kind == "cdata") {
      NodeValue v = eval_tree_node_value(node, node_row(node, context), context);
      const auto* text = std::get_if<std::optional<std::string>>(&v);
      if (!text) continue;
      // With no value the section is still written, around an empty text; only a failed condition
      // drops it.
      entries.push_back(cdata_section(text->value_or(""), indent, name_of(node)));
      continue;
    }
    const std::vector<XmlTreeNode> inner_nodes = element_children(node);
    const std::optional<std::string> iter =
        node.iterHandle && !node.iterHandle->empty() ? node.iterHandle : std::nullopt;
    if (node.kind == "group" || !inner_nodes.empty()) {
      if (!iter) {
        entries.push_back(container(node, context, depth, inner_nodes));
        continue;
      }
      auto found = context.collected->find(*iter);
      RowRefs rows = found == context.collected->end() ? RowRefs{} : found->second;
      if (context.mappings) {
        auto mapping = context.mappings->find(*iter);
        if (mapping != context.mappings->end() && mapping->second.dedup) {
          std::vector<std::string> mapped;
          for (const XmlMappingField& f : mapping->second.fields) mapped.push_back(f.sourceField);
          // The key fields are gathered from the whole tree through `top`, not from this node's
          // branch, and joined by the mapped ones.
          rows = dedup_rows(rows, dedup_key_fields(collect_handle_fields(*context.top, *iter), mapped, rows));
        }
      }
      std::vector<std::string> elements;
      if (!node.groupBy || node.groupBy->empty()) {
        for_each_handle_row(context, rows, *iter, [&](const XmlTreeContext& inner) {
          elements.push_back(container(node, inner, depth, inner_nodes));
        });
      } else {
        for_each_handle_group(context, rows, *node.groupBy, *iter, [&](const XmlTreeContext& inner) {
          elements.push_back(container(node, inner, depth, inner_nodes));
        });
      }
      entries.push_back(join_parts(elements, separator));
      continue;
    }
    if (iter) {
      auto found = context.collected->find(*iter);
      std::vector<std::string> elements;
      if (found != context.collected->end()) {
        for (const Row* row : found->second) {
          // A copy per row keeps the binding local: this leaf's attributes and expressions see
          // `row` as the handle's current one, and the siblings that follow still get the outer
          // context.
          XmlTreeContext inner = context;
          inner.current[*iter] = row;
          bool wrote = false;
          std::string text = leaf(node, *row, inner, depth, wrote);
          if (wrote) elements.push_back(std::move(text));
        }
      }
      entries.push_back(join_parts(elements, separator));
      continue;
    }
    bool wrote = false;
    std::string text = leaf(node, node_row(node, context), context, depth, wrote);
    if (wrote) entries.push_back(std::move(text));
  }
  return join_parts(entries, separator);
}

}  // namespace kx
