/*
 * Each name is looked up with row_get, its value converted to Json and the result printed as one
 * member text. The compact form prints name and value directly. The pretty form first lays the
 * value out as if it stood at the left margin, then shifts its later lines under the member.
 */
#include "engine/rows/row_json_members.hpp"

#include <fmt/format.h>

#include "engine/json/json_writer.hpp"
#include "engine/values/value_json.hpp"

namespace kx {

namespace {

// Invalid UTF-8 in texts is written with replacement characters rather than failing.
std::string compact(const Json& j) { return json_dump(j); }

Json field_json(const Row& row, const std::string& name) {
  const Value* v = row_get(row, name);
  return v ? value_to_json(*v) : Json(nullptr);
}

void append_indent(std::string& out, std::string_view indent, std::size_t depth) {
  for (std::size_t i = 0; i < depth; ++i) out.append(indent);
}

// Writes `j` from the current end of `out`, so the caller has already indented the first line;
// `depth` is the level of the closing bracket, and the contents go one deeper. Empty objects and
// arrays take the last branch with the scalars and stay on one line.
void write_pretty(const Json& j, std::string_view indent, std::size_t depth, std::string& out) {
  if (j.is_object() && !j.empty()) {
    out += "{\n";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, indent, depth + 1);
      out += compact(Json(it.key()));
      out += ": ";
      write_pretty(it.value(), indent, depth + 1, out);
    }
    out += '\n';
    append_indent(out, indent, depth);
    out += '}';
  } else if (j.is_array() && !j.empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& element : j) {
      if (!first) out += ",\n";
      first = false;
      append_indent(out, indent, depth + 1);
      write_pretty(element, indent, depth + 1, out);
    }
    out += '\n';
    append_indent(out, indent, depth);
    out += ']';
  } else {
    out += compact(j);
  }
}

}  // namespace

std::vector<std::string> row_json_members(const Row& row, std::span<const std::string> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(fmt::format("{}:{}", compact(Json(name)), compact(field_json(row, name))));
  return out;
}

std::vector<std::string> row_json_members_pretty(const Row& row, std::span<const std::string> names,
                                                 std::string_view indent) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    std::string pretty;
    write_pretty(field_json(row, name), indent, 0, pretty);
    std::string nested;
    nested.reserve(pretty.size());
    for (char c : pretty) {
      nested += c;
      // JSON escapes line breaks inside strings, so each one met here comes from the layout. With
      // an indent of two spaces, the array [1] is laid out with 1 after two spaces and its bracket
      // after none; this makes them four and two, while the opening bracket stays on the member
      // line.
      if (c == '\n') nested.append(indent);
    }
    out.push_back(fmt::format("{}{}: {}", indent, compact(Json(name)), nested));
  }
  return out;
}

}  // namespace kx
