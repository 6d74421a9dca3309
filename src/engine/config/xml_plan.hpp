// XmlPlan: the xml_serializer node's configuration (document tree of tree mode,
// element list of legacy mode, per-handle de-duplication, root and
// declaration settings).
// Plain records, read once before the first row; safe to share read-only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/config/reading_hooks.hpp"
#include "engine/json/json.hpp"

namespace kx {

struct XmlSourceRef {
  std::string handle;
  std::string field;
};

struct XmlLegacyNode {
  std::string xmlName;
  std::string sourceField;
  std::string kind;
  std::string ns;  // key "namespace"
  std::string transform;
  std::string nullable = "omit";
  std::optional<std::vector<XmlLegacyNode>> children;
};

struct XmlTreeNode {
  std::string xmlName;
  std::string ns;
  std::string kind;
  std::vector<XmlTreeNode> children;
  std::optional<std::string> sourceHandle;
  std::optional<std::string> sourceField;
  std::optional<std::vector<XmlSourceRef>> sources;
  std::optional<std::string> iterHandle;
  std::optional<std::string> groupBy;
  std::optional<ExprTree> exprIr;
  std::optional<ExprTree> conditionIr;
};

struct XmlMappingField {
  std::string sourceField;
};

struct XmlMapping {
  std::vector<XmlMappingField> fields;
  bool dedup = false;
};

struct XmlPlan {
  std::string output_field = "xml_output";
  std::string root_element = "record";
  std::string root_ns_prefix;
  std::string root_namespace;
  std::string namespaces;
  bool xml_declaration = true;
  std::string encoding = "UTF-8";
  bool pretty = false;
  std::string on_error = "reject";
  bool validate = false;
  std::vector<XmlTreeNode> tree;
  std::vector<XmlLegacyNode> legacy;
  std::unordered_map<std::string, XmlMapping> mappings;
};

// Reading hooks (declarations of keys, kinds and defaults) for the record reader.
const RecordDecl& json_record(Tag<XmlSourceRef>);
const RecordDecl& json_record(Tag<XmlLegacyNode>);
const RecordDecl& json_record(Tag<XmlTreeNode>);
const RecordDecl& json_record(Tag<XmlMappingField>);
const RecordDecl& json_record(Tag<XmlMapping>);
const RecordDecl& json_record(Tag<XmlPlan>);

std::expected<XmlSourceRef, std::string> read_xml_source_ref(Json value);
std::expected<XmlLegacyNode, std::string> read_xml_legacy_node(Json value);
std::expected<XmlTreeNode, std::string> read_xml_tree_node(Json value);
std::expected<XmlMappingField, std::string> read_xml_mapping_field(Json value);
std::expected<XmlMapping, std::string> read_xml_mapping(Json value);
std::expected<XmlPlan, std::string> read_xml_plan(Json value);

// The root element's name: "{root_ns_prefix}:{root_element}" or `root_element`.
std::string xml_plan_root_name(const XmlPlan& plan);

// The root element's namespace declarations in order: the `root_namespace`
// declaration, then one per usable line of `namespaces` (`xmlns:{}="{}"`); the
// URIs are escaped as attribute values.
std::vector<std::string> xml_plan_declarations(const XmlPlan& plan);

}  // namespace kx
