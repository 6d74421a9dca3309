#include "tools/probe_rows.hpp"

#include <algorithm>
#include <string>

#include "engine/values/decimal.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

constexpr const char* kKindNames[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};

Value probe_value(const Json& member) {
  const std::string marker(kDecimalMarker);
  if (member.is_object() && member.size() == 1 && member.contains(marker) && member[marker].is_string()) {
    if (auto d = decimal_parse(member[marker].get<std::string>())) return *d;
  }
  return json_to_value(member);
}

struct SeenField {
  std::string name;
  std::vector<std::string> kinds;
};

}  // namespace

Row probe_row_from_json(const Json& object) {
  Row row = row_new();
  if (!object.is_object()) return row;
  for (const auto& [name, member] : object.items()) row_set(row, name, probe_value(member));
  return row;
}

Json port_rows_json(const std::vector<Row>& rows) {
  std::vector<SeenField> seen;
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const std::string& name = row.schema->columns[i];
      auto it = std::find_if(seen.begin(), seen.end(), [&](const SeenField& f) { return f.name == name; });
      if (it == seen.end()) it = seen.insert(seen.end(), SeenField{name, {}});
      if (is_null(row.values[i])) continue;
      const std::string kind = kKindNames[row.values[i].index()];
      if (std::find(it->kinds.begin(), it->kinds.end(), kind) == it->kinds.end()) it->kinds.push_back(kind);
    }
  }
  Json fields = Json::array();
  for (SeenField& f : seen) {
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
