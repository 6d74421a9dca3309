/*
 * Walks JSON expression trees for the row fields they read, then checks arriving rows against
 * those names and logs a warning for each name no row carried. The tree and script functions
 * differ in which references they accept, and all put names in through unread_fields_add_name,
 * which keeps `names` and `seen` the same length. `unseen` is the number of zeros in `seen`, so
 * observing can stop looking once it reaches 0. Names belong in the record before rows are
 * observed: a name added later starts unseen, and earlier rows are not looked at again.
 */
#include "engine/exec/unread_fields.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kx {
namespace {

// The pointer leads into the tree itself, so it is valid only while the tree lives unchanged. A
// missing key and a value that is not a string both give null.
const std::string* tree_text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Calls `visit` on every object of a tree, the tree's own first.
template <class Visit>
void each_object(const Json& node, Visit&& visit) {
  if (node.is_array()) {
    for (const Json& item : node) each_object(item, visit);
    return;
  }
  if (!node.is_object()) return;
  visit(node);
  for (const auto& [key, value] : node.items()) {
    // Scalars cannot hold objects, so the walk descends into containers alone.
    if (value.is_object() || value.is_array()) each_object(value, visit);
  }
}

void collect(UnreadFields& fields, const Json& tree) {
  each_object(tree, [&](const Json& node) {
    const std::string* kind = tree_text_member(node, "kind");
    const std::string* field = tree_text_member(node, "field");
    if (!kind || !field) return;
    const std::string* input = tree_text_member(node, "input");
    // A DirectFieldRef counts whatever its input; a FieldRef counts only with input "row", so one
    // with input "left" is passed over.
    if (*kind == "DirectFieldRef" || (*kind == "FieldRef" && input && *input == "row")) unread_fields_add_name(fields, *field);
  });
}

// The fields a script's Assign statements set.
std::vector<std::string> assigned_fields(const Json& statements) {
  std::vector<std::string> out;
  each_object(statements, [&](const Json& node) {
    const std::string* kind = tree_text_member(node, "kind");
    const std::string* field = tree_text_member(node, "field");
    if (kind && field && *kind == "Assign") out.push_back(*field);
  });
  return out;
}

}  // namespace

void unread_fields_add_tree(UnreadFields& fields, const Json& tree) { collect(fields, tree); }

void unread_fields_add_input_tree(UnreadFields& fields, const Json& tree, std::string_view input) {
  each_object(tree, [&](const Json& node) {
    const std::string* kind = tree_text_member(node, "kind");
    const std::string* field = tree_text_member(node, "field");
    const std::string* of = tree_text_member(node, "input");
    if (kind && field && of && *kind == "FieldRef" && *of == input) unread_fields_add_name(fields, *field);
  });
}

void unread_fields_add_any_input_tree(UnreadFields& fields, const Json& tree) {
  each_object(tree, [&](const Json& node) {
    const std::string* kind = tree_text_member(node, "kind");
    const std::string* field = tree_text_member(node, "field");
    if (kind && field && (*kind == "FieldRef" || *kind == "DirectFieldRef")) unread_fields_add_name(fields, *field);
  });
}

void unread_fields_add_script(UnreadFields& fields, const Json& statements) {
  // A scratch record keeps the subtraction away from names that other trees put into `fields`. For
  // a script that assigns `a` and reads `a` and `b`, `read` holds both and only `b` is added. The
  // order of statements plays no part.
  UnreadFields read;
  collect(read, statements);
  const std::vector<std::string> assigned = assigned_fields(statements);
  for (std::string& name : read.names)
    if (std::ranges::find(assigned, name) == assigned.end()) unread_fields_add_name(fields, std::move(name));
}

void unread_fields_add_name(UnreadFields& fields, std::string name) {
  if (name.empty() || std::ranges::find(fields.names, name) != fields.names.end()) return;
  fields.names.push_back(std::move(name));
  fields.seen.push_back(0);
  ++fields.unseen;
}

void unread_fields_observe(UnreadFields& fields, const Row& row) {
  // Counted before the early return, because the report prints the total even when some rows
  // needed no lookup.
  ++fields.rows;
  if (fields.unseen == 0) return;
  for (std::size_t i = 0; i < fields.names.size(); ++i) {
    if (fields.seen[i] || !row_get(row, fields.names[i])) continue;
    fields.seen[i] = 1;
    --fields.unseen;
  }
}

void unread_fields_observe_known(UnreadFields& fields, std::uint64_t rows) { fields.rows += rows; }

void unread_fields_observe_all(UnreadFields& fields, std::uint64_t rows) {
  fields.rows += rows;
  // This marks names as seen without looking at a row, so calling it with zero rows would silence
  // warnings that later rows should decide.
  std::ranges::fill(fields.seen, 1);
  fields.unseen = 0;
}

void unread_fields_report(const UnreadFields& fields, const NodeIdentity& node) {
  // Without rows all names are still unseen, which says nothing about the input.
  if (fields.rows == 0) return;
  for (std::size_t i = 0; i < fields.names.size(); ++i) {
    if (fields.seen[i]) continue;
    emit_node_log(node, node.label, "warn", 0,
                  fmt::format("field \"{}\" is in none of the {} input row(s): every row read it as null",
                              fields.names[i], fields.rows),
                  "panel");
  }
}

}  // namespace kx
