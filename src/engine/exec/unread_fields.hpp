// The fields a node's expressions name that none of its input rows carried. A run reads
// null for a missing field and goes on; when the input ends, the node logs one warning per
// such field, naming it, so that a run that wrote no row says why.
//
// A record of one node task's thread; copies are independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/node_events.hpp"
#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct UnreadFields {
  std::vector<std::string> names;  // the row fields the expressions read
  std::vector<char> seen;          // per name: some row carried it
  std::size_t unseen = 0;
  std::uint64_t rows = 0;
};

// Adds the fields an expression tree (its JSON form) reads from the row: bare names and
// row.x, not lambda parameters nor a script's locals.
void unread_fields_add_tree(UnreadFields& fields, const Json& tree);
// Adds the fields a tree reads as `input`.x (a Join's left.x, a TMap's main.x).
void unread_fields_add_input_tree(UnreadFields& fields, const Json& tree, std::string_view input);
// Adds the fields a tree reads of any input (row.x, left.x, lookup.x and bare names).
void unread_fields_add_any_input_tree(UnreadFields& fields, const Json& tree);
// The same for a script's statements, less the fields the script sets itself (a later line
// may read one that an earlier line set).
void unread_fields_add_script(UnreadFields& fields, const Json& statements);
// Adds a field named by a setting (a visual clause, a rule's field).
void unread_fields_add_name(UnreadFields& fields, std::string name);
// Marks the names the row carries.
void unread_fields_observe(UnreadFields& fields, const Row& row);
// Counts `rows` rows whose layouts were observed already.
void unread_fields_observe_known(UnreadFields& fields, std::uint64_t rows);
// Counts `rows` rows (at least one) known to carry every name.
void unread_fields_observe_all(UnreadFields& fields, std::uint64_t rows);
// One "warn" log per name no row carried, when rows came; none without rows.
void unread_fields_report(const UnreadFields& fields, const NodeIdentity& node);

}  // namespace kx
