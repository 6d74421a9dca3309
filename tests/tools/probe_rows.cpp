/*
 * Summarises rows as JSON: the row count and, for each column name, the distinct kinds of value
 * met across all rows.
 */
#include "tools/probe_rows.hpp"

#include <algorithm>
#include <string>


namespace kx {
namespace {

// Looked up by a value's index(), so the order here must match it.
constexpr const char* kKindNames[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};

struct SeenField {
  std::string name;
  std::vector<std::string> kinds;
};

}  // namespace

Json port_rows_json(const std::vector<Row>& rows) {
  std::vector<SeenField> seen;
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const std::string& name = row.schema->columns[i];
      // Matching by name merges rows of differing schemas and keeps first-seen order.
      auto it = std::find_if(seen.begin(), seen.end(), [&](const SeenField& f) { return f.name == name; });
      if (it == seen.end()) it = seen.insert(seen.end(), SeenField{name, {}});
      // A null still registers its field, so Int then null gives only "Int".
      if (is_null(row.values[i])) continue;
      const std::string kind = kKindNames[row.values[i].index()];
      if (std::find(it->kinds.begin(), it->kinds.end(), kind) == it->kinds.end()) it->kinds.push_back(kind);
    }
  }
  Json fields = Json::array();
  for (SeenField& f : seen) {
    // Reached when the field held nothing but nulls.
    if (f.kinds.empty()) f.kinds.push_back("Null");
    Json field = Json::object();
    field["name"] = f.name;
    field["kinds"] = f.kinds;
    fields.push_back(std::move(field));
  }
  Json out = Json::object();
  out["rows"] = rows.size();
  out["fields"] = std::move(fields);
  return out;
}

}  // namespace kx
