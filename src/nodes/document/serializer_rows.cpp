/*
 * Drains the input handles into one map of rows, then answers questions about those rows without
 * copying them. gather_input_rows comes first; row_refs_of turns its result into lists of
 * pointers, and de-duplication, grouping, row lookup and expression evaluation work on these. The
 * gathered map therefore has to stay alive and unchanged while a list or group made from it is in
 * use. TreeExprs carries the parsed expressions and the overflowed rows from one evaluation to the
 * next.
 */
#include "nodes/document/serializer_rows.hpp"
#include "engine/expr/arith_overflow.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

#include "engine/exec/unread_fields.hpp"
#include "engine/expr/eval_scope.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/expr/evaluate.hpp"
#include "engine/text/white_space_trim.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

GatheredRows gather_input_rows(InputPorts inputs, std::stop_token cancel, std::uint64_t& rows_in) {
  GatheredRows gathered;
  // Makes each entry before a thread starts, so the readers only look entries up and never change
  // the map's structure under one another. A handle that sends no row still gets an empty list.
  for (const auto& [handle, rx] : inputs) gathered[handle];
  std::vector<std::jthread> readers;
  std::mutex count_mutex;
  auto read = [&](RowReceiver& rx, std::vector<Row>& rows) {
    while (auto row = rx.recv(cancel)) rows.push_back(std::move(*row));
    // The readers share rows_in, so each adds its total under the lock, once, after its input has
    // ended.
    std::lock_guard lock(count_mutex);
    rows_in += rows.size();
  };
  auto last = inputs.end();
  for (auto it = inputs.begin(); it != inputs.end(); ++it) {
    // The last input is read on the calling thread: three inputs take two extra threads, one input
    // takes none.
    if (std::next(it) == inputs.end()) {
      last = it;
      break;
    }
    readers.emplace_back([&, it] { read(it->second, gathered.find(it->first)->second); });
  }
  if (last != inputs.end()) read(last->second, gathered.find(last->first)->second);
  // Joins the readers. Returning earlier could move the map away while they still add rows to it.
  readers.clear();
  return gathered;
}

std::string handle_names(const GatheredRows& gathered) {
  std::string out;
  for (const auto& [handle, rows] : gathered) out += (out.empty() ? "" : ", ") + handle;
  return out;
}

std::optional<RowSender> take_output_port(OutputPorts& outputs, const std::string& name) {
  auto it = outputs.find(name);
  if (it == outputs.end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry; a second call for the same name finds
  // nothing.
  RowSender sender = std::move(it->second);
  outputs.erase(it);
  return sender;
}

void report_unread_tree_fields(const NodeSpec& spec, const GatheredRows& gathered, const NodeIdentity& node) {
  const Json* tree = get_config(spec, "tree");
  if (tree == nullptr) return;
  UnreadFields unread;
  unread_fields_add_tree(unread, *tree);
  for (const auto& [handle, rows] : gathered)
    for (const Row& row : rows) unread_fields_observe(unread, row);
  unread_fields_report(unread, node);
}

HandleRowRefs row_refs_of(const GatheredRows& gathered) {
  HandleRowRefs refs;
  for (const auto& [handle, rows] : gathered) {
    RowRefs& list = refs[handle];
    list.reserve(rows.size());
    for (const Row& row : rows) list.push_back(&row);
  }
  return refs;
}

const Row* handle_row(const HandleRowRefs& collected, const CurrentRowRefs& current, std::string_view handle) {
  if (auto it = current.find(handle); it != current.end()) return it->second;
  if (auto it = collected.find(handle); it != collected.end() && !it->second.empty()) return it->second.front();
  return nullptr;
}

std::vector<std::string> dedup_key_fields(std::vector<std::string> tree_fields,
                                          std::vector<std::string> mapping_fields, const RowRefs& rows) {
  if (!tree_fields.empty()) return tree_fields;
  if (!mapping_fields.empty()) return mapping_fields;
  if (rows.empty()) return {};
  // Only the first row counts: a column that first appears in a later row does not tell rows
  // apart.
  std::vector<std::string> names = rows.front()->schema->columns;
  std::sort(names.begin(), names.end());
  return names;
}

RowRefs dedup_rows(const RowRefs& rows, const std::vector<std::string>& key_fields) {
  if (key_fields.empty()) return rows;
  RowRefs out;
  std::unordered_map<std::string, bool> seen;
  for (const Row* row : rows) {
    std::string key;
    for (std::size_t i = 0; i < key_fields.size(); ++i) {
      // The separator keeps the pairs "ab", "c" and "a", "bc" from giving the same key.
      if (i) key += '\0';
      const Value* v = row_get(*row, key_fields[i]);
      // An absent field adds no text, so it gives the same key as a field of white space alone.
      if (v) key += trim_unicode_white_space(value_to_text(*v));
    }
    if (seen.emplace(std::move(key), true).second) out.push_back(row);
  }
  return out;
}

std::vector<RowRefs> group_rows(const RowRefs& rows, std::string_view field) {
  std::vector<RowRefs> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  std::optional<std::size_t> null_group;
  for (const Row* row : rows) {
    const Value* v = row_get(*row, field);
    if (!v || std::holds_alternative<Null>(*v)) {
      if (!null_group) {
        null_group = groups.size();
        groups.emplace_back();
      }
      groups[*null_group].push_back(row);
      continue;
    }
    // Keys map to positions, not pointers, because `groups` may reallocate as it grows. Rows with
    // A, Null, B, A give three groups: both A rows, the Null row, the B row.
    auto [it, added] = by_key.emplace(value_to_text(*v), groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(row);
  }
  return groups;
}

const ExprNode* TreeExprs::get(const ExprTree& tree) {
  auto it = cache_.find(&tree);
  if (it == cache_.end()) {
    auto node = expr_node_from_json(tree.json);
    // A tree that does not parse is stored as nullopt, so it is not parsed again. The key is the
    // tree's address, so the trees must stay in place while this object is used.
    it = cache_.emplace(&tree, node ? std::optional<ExprNode>(std::move(*node)) : std::nullopt).first;
  }
  return it->second ? &*it->second : nullptr;
}

Value eval_tree_expr(TreeExprs& exprs, const ExprTree& tree, const HandleRowRefs& collected,
                     const CurrentRowRefs& current, const Row& row, const Variables& variables) {
  const ExprNode* node = exprs.get(tree);
  if (!node) return Null{};
  EvalScope scope;
  // A handle without a row to show stays unbound in the scope.
  for (const auto& [handle, rows] : collected) {
    if (const Row* r = handle_row(collected, current, handle)) scope.add_input(handle, *r);
  }
  scope.add_input(kInputRow, row);
  scope.variables = &variables;
  // The counter is compared around this one evaluation, so earlier overflows are not charged to
  // this row.
  const std::uint64_t before = overflows_so_far();
  Value value = eval_expr(*node, scope);
  if (overflows_so_far() != before) [[unlikely]] exprs.note_overflow(row);
  return value;
}

std::string join_parts(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Tests the position rather than whether `out` is empty, so an empty first part is still
    // followed by a separator.
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

const Row& empty_row() {
  static const Row row = row_new();
  return row;
}

}  // namespace kx
