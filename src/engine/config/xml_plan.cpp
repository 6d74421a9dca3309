/*
 * Reads the XML output plan and derives the root element's name and namespace declarations from
 * it. The json_record overloads cover two node shapes, XmlTreeNode under tree and XmlLegacyNode
 * under legacy, each nesting through its own children. After reading, xml_plan_root_name and
 * xml_plan_declarations work from the same prefix, so the name they give the root and the xmlns
 * attribute for it agree. Neither changes the plan.
 */
#include "engine/config/xml_plan.hpp"

#include <fmt/format.h>

#include "engine/json/record_reader.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/text/xml_escape.hpp"

namespace kx {

const RecordDecl& json_record(Tag<XmlSourceRef>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlSourceRef::handle>("handle"),
      defaulted<&XmlSourceRef::field>("field"),
  };
  static constexpr RecordDecl decl{"XmlSourceRef", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlLegacyNode>) {
  // The JSON key for ns is "namespace" here, a C++ keyword that cannot name a member. XmlTreeNode
  // uses the key "ns" for its own member, so the two node shapes are not interchangeable in
  // configuration.
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlLegacyNode::xmlName>("xmlName"),
      defaulted<&XmlLegacyNode::sourceField>("sourceField"),
      defaulted<&XmlLegacyNode::kind>("kind"),
      defaulted<&XmlLegacyNode::ns>("namespace"),
      defaulted<&XmlLegacyNode::transform>("transform"),
      defaulted<&XmlLegacyNode::nullable>("nullable"),
      defaulted<&XmlLegacyNode::children>("children"),
  };
  static constexpr RecordDecl decl{"XmlLegacyNode", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlTreeNode>) {
  // Besides its name and children, a node carries several optional members for its source,
  // iteration, grouping and expressions. Keeping them std::optional preserves the difference
  // between an absent setting and an empty text.
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlTreeNode::xmlName>("xmlName"),
      defaulted<&XmlTreeNode::ns>("ns"),
      defaulted<&XmlTreeNode::kind>("kind"),
      defaulted<&XmlTreeNode::children>("children"),
      defaulted<&XmlTreeNode::sourceHandle>("sourceHandle"),
      defaulted<&XmlTreeNode::sourceField>("sourceField"),
      defaulted<&XmlTreeNode::sources>("sources"),
      defaulted<&XmlTreeNode::iterHandle>("iterHandle"),
      defaulted<&XmlTreeNode::groupBy>("groupBy"),
      defaulted<&XmlTreeNode::exprIr>("exprIr"),
      defaulted<&XmlTreeNode::conditionIr>("conditionIr"),
  };
  static constexpr RecordDecl decl{"XmlTreeNode", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlMappingField>) {
  // sourceField is the only key declared for a mapping field.
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlMappingField::sourceField>("sourceField"),
  };
  static constexpr RecordDecl decl{"XmlMappingField", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlMapping>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlMapping::fields>("fields"),
      defaulted<&XmlMapping::dedup>("dedup"),
  };
  static constexpr RecordDecl decl{"XmlMapping", fields};
  return decl;
}

const RecordDecl& json_record(Tag<XmlPlan>) {
  // namespaces is read as one block of text, not as a list; xml_plan_declarations splits it into
  // lines later.
  static constexpr FieldDecl fields[] = {
      defaulted<&XmlPlan::output_field>("output_field"),
      defaulted<&XmlPlan::root_element>("root_element"),
      defaulted<&XmlPlan::root_ns_prefix>("root_ns_prefix"),
      defaulted<&XmlPlan::root_namespace>("root_namespace"),
      defaulted<&XmlPlan::namespaces>("namespaces"),
      defaulted<&XmlPlan::xml_declaration>("xml_declaration"),
      defaulted<&XmlPlan::encoding>("encoding"),
      defaulted<&XmlPlan::pretty>("pretty"),
      defaulted<&XmlPlan::on_error>("on_error"),
      defaulted<&XmlPlan::validate>("validate"),
      defaulted<&XmlPlan::tree>("tree"),
      defaulted<&XmlPlan::legacy>("legacy"),
      defaulted<&XmlPlan::mappings>("mappings"),
  };
  static constexpr RecordDecl decl{"XmlPlan", fields};
  return decl;
}

std::expected<XmlSourceRef, std::string> read_xml_source_ref(Json value) {
  return read_json_value<XmlSourceRef>(value);
}
std::expected<XmlLegacyNode, std::string> read_xml_legacy_node(Json value) {
  return read_json_value<XmlLegacyNode>(value);
}
std::expected<XmlTreeNode, std::string> read_xml_tree_node(Json value) { return read_json_value<XmlTreeNode>(value); }
std::expected<XmlMappingField, std::string> read_xml_mapping_field(Json value) {
  return read_json_value<XmlMappingField>(value);
}
std::expected<XmlMapping, std::string> read_xml_mapping(Json value) { return read_json_value<XmlMapping>(value); }
std::expected<XmlPlan, std::string> read_xml_plan(Json value) { return read_json_value<XmlPlan>(value); }

std::string xml_plan_root_name(const XmlPlan& plan) {
  // Without a prefix the colon must go too: prefix "inv" and element "Order" give "inv:Order", an
  // empty prefix gives "Order".
  if (plan.root_ns_prefix.empty()) return plan.root_element;
  return fmt::format("{}:{}", plan.root_ns_prefix, plan.root_element);
}

std::vector<std::string> xml_plan_declarations(const XmlPlan& plan) {
  std::vector<std::string> out;
  // The root's own declaration comes first in the result: the default xmlns without a prefix,
  // xmlns:prefix with one. If a prefix is set but root_namespace is empty, nothing is added here,
  // and a declaration for that prefix can come only from the namespaces text.
  if (!plan.root_namespace.empty()) {
    if (plan.root_ns_prefix.empty()) {
      out.push_back(fmt::format("xmlns=\"{}\"", xml_attribute_escape(plan.root_namespace)));
    } else {
      out.push_back(fmt::format("xmlns:{}=\"{}\"", plan.root_ns_prefix, xml_attribute_escape(plan.root_namespace)));
    }
  }
  // rest, line, prefix and uri are views into plan.namespaces, so they copy nothing and stay valid
  // while the plan does. The pieces are copied when formatted into out.
  std::string_view rest = plan.namespaces;
  while (true) {
    auto newline = rest.find('\n');
    // On the last line newline is npos, and substr then takes the whole remainder. Trimming also
    // removes the carriage return left by Windows line ends.
    std::string_view line = trim_unicode_white_space(rest.substr(0, newline));
    // Splitting at the first equals sign keeps later ones in the value: "p = a=b" gives prefix "p"
    // and value "a=b". Blank lines and lines without the sign are skipped silently.
    auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view prefix = trim_unicode_white_space(line.substr(0, eq));
      std::string_view uri = trim_unicode_white_space(line.substr(eq + 1));
      // Both sides must be non-empty after trimming, so "p=" and "=a" add nothing.
      if (!prefix.empty() && !uri.empty()) out.push_back(fmt::format("xmlns:{}=\"{}\"", prefix, xml_attribute_escape(uri)));
    }
    // The exit must come before the next step: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last line forever. An empty namespaces text takes one pass and ends here.
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  return out;
}

}  // namespace kx
