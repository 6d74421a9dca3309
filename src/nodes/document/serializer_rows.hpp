// What the XML and JSON serializers share: gathering every input handle's rows
// (the handles read side by side), the rows of a handle as seen from a place in
// the output tree, de-duplication and grouping of a handle's rows, the fields of
// a handle that a tree names, and the evaluation of a tree node's expressions.
// Row views borrow the gathered rows, which outlive them.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/config/expr_tree.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/ports.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/expr/expr_tree.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

using GatheredRows = std::map<std::string, std::vector<Row>, std::less<>>;
using RowRefs = std::vector<const Row*>;
using HandleRowRefs = std::map<std::string, RowRefs, std::less<>>;
using CurrentRowRefs = std::map<std::string, const Row*, std::less<>>;

// Every input's rows in arrival order, one entry per connected handle; the inputs
// are read side by side, so a producer writing to two of them never stalls.
GatheredRows gather_input_rows(InputPorts inputs, std::stop_token cancel, std::uint64_t& rows_in);

// The handle names joined with ", ".
std::string handle_names(const GatheredRows& gathered);

// Takes the named port's sender out of the map; none when it is not connected.
std::optional<RowSender> take_output_port(OutputPorts& outputs, const std::string& name);

HandleRowRefs row_refs_of(const GatheredRows& gathered);

// One warning per field the tree's expressions (config "tree") read that none of the
// gathered rows carries.
void report_unread_tree_fields(const NodeSpec& spec, const GatheredRows& gathered, const NodeIdentity& node);

// The handle's current row, else its first row, else null.
const Row* handle_row(const HandleRowRefs& collected, const CurrentRowRefs& current, std::string_view handle);

// The key fields of de-duplication: `tree_fields`, else `mapping_fields`, else the
// first row's column names in byte order.
std::vector<std::string> dedup_key_fields(std::vector<std::string> tree_fields,
                                          std::vector<std::string> mapping_fields, const RowRefs& rows);

// The first row of each key (the trimmed texts of the key fields joined with
// U+0000), in order; all rows when there is no key field.
RowRefs dedup_rows(const RowRefs& rows, const std::vector<std::string>& key_fields);

// Rows grouped by the text of `field`, absent and Null forming one group of their
// own; groups in the order of their first row.
std::vector<RowRefs> group_rows(const RowRefs& rows, std::string_view field);

// Calls `fn` with a copy of the writing context in which `handle` is each row in
// turn (its current row).
template <class Context, class Fn>
void for_each_handle_row(const Context& context, const RowRefs& rows, const std::string& handle, Fn fn) {
  for (const Row* row : rows) {
    Context inner = context;
    inner.current[handle] = row;
    fn(inner);
  }
}

// Calls `fn` per group of `rows` by `field`, with a copy of the writing context
// in which `handle` holds only the group's rows and its first row is current.
template <class Context, class Fn>
void for_each_handle_group(const Context& context, const RowRefs& rows, std::string_view field,
                           const std::string& handle, Fn fn) {
  for (RowRefs& group : group_rows(rows, field)) {
    Context inner = context;
    HandleRowRefs grouped = *context.collected;
    inner.current[handle] = group.front();
    grouped[handle] = std::move(group);
    inner.collected = &grouped;
    fn(inner);
  }
}

// The parts joined with `separator`.
std::string join_parts(const std::vector<std::string>& parts, std::string_view separator);

// The distinct fields of `handle` that the nodes name (sourceField under their
// sourceHandle, and their sources), each node before its children.
template <class Node>
void collect_handle_fields(const std::vector<Node>& nodes, std::string_view handle, std::vector<std::string>& out) {
  auto add = [&](const std::string& field) {
    for (const std::string& f : out)
      if (f == field) return;
    out.push_back(field);
  };
  for (const Node& node : nodes) {
    if (node.sourceHandle && *node.sourceHandle == handle && node.sourceField) add(*node.sourceField);
    if (node.sources)
      for (const auto& ref : *node.sources)
        if (ref.handle == handle) add(ref.field);
    collect_handle_fields(node.children, handle, out);
  }
}

template <class Node>
std::vector<std::string> collect_handle_fields(const std::vector<Node>& nodes, std::string_view handle) {
  std::vector<std::string> out;
  collect_handle_fields(nodes, handle, out);
  return out;
}

// Expression trees of the output tree, read once each, and the rows whose
// evaluation met an arithmetic overflow (arith_overflow.hpp).
class TreeExprs {
 public:
  // Null when the tree does not read.
  const ExprNode* get(const ExprTree& tree);
  void note_overflow(const Row& row) { overflowed_.insert(&row); }
  std::uint64_t overflow_rows() const { return overflowed_.size(); }

 private:
  std::unordered_map<const ExprTree*, std::optional<ExprNode>> cache_;
  std::unordered_set<const Row*> overflowed_;  // the rows are held by the node while it writes
};

// Evaluates `tree` with every handle bound to its row (handle_row) and "row" bound
// to `row`; an unreadable tree gives Null.
Value eval_tree_expr(TreeExprs& exprs, const ExprTree& tree, const HandleRowRefs& collected,
                     const CurrentRowRefs& current, const Row& row, const Variables& variables);

// Nothing to read for one that has none.
const Row& empty_row();

}  // namespace kx
