// The body of the xml_serializer's tree mode: elements, attributes and CDATA
// sections from the output tree, valued by handle fields or expressions, written
// under conditions and repeated per row or per group of an input handle.
// Values are escaped and forbidden characters replaced. Pure over its inputs.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/config/xml_plan.hpp"
#include "nodes/document/serializer_rows.hpp"

namespace kx {

struct XmlTreeContext {
  const HandleRowRefs* collected = nullptr;
  CurrentRowRefs current;
  const std::unordered_map<std::string, XmlMapping>* mappings = nullptr;
  const std::vector<XmlTreeNode>* top = nullptr;  // the whole tree
  bool pretty = false;
  const Variables* variables = nullptr;
  TreeExprs* exprs = nullptr;
};

std::string write_xml_tree(const std::vector<XmlTreeNode>& nodes, const XmlTreeContext& context, int depth);

}  // namespace kx
