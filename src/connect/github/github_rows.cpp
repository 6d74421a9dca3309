/*
 * Turns one GitHub JSON item into a row by looking up members and converting each to a fixed kind.
 * The row builders rest on a few small converters, which in turn share one lookup that yields null
 * for whatever is missing. Because of that, malformed items need no error path: each converter has
 * its own fallback value. Fields are set in a fixed order and are set even when their value is
 * missing.
 */
#include "connect/github/github_rows.hpp"

#include <cstdint>
#include <string>

#include "engine/json/json_writer.hpp"

namespace kx {
namespace {

// The pointer refers into `item` and is valid only while that item lives unchanged. Null covers
// both a missing member and an `item` that is not an object, so lookups can be chained.
const Json* member(const Json& item, std::string_view name) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(std::string(name));
  return it == item.end() ? nullptr : &*it;
}

Value as_text(const Json* value) {
  if (value == nullptr || value->is_null()) return Null{};
  if (value->is_string()) return Value(value->get<std::string>());
  // Numbers, booleans, arrays and objects keep their content as JSON text: the number 5 becomes
  // the text "5".
  return Value(json_dump(*value));
}

Value count(const Json& item, std::string_view name) {
  const Json* v = member(item, name);
  if (v == nullptr) return Null{};
  // The unsigned case comes first because its range exceeds the signed result. 9223372036854775807
  // still fits, while 9223372036854775808 gives Null instead of wrapping to a negative number.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(n));
    return Null{};
  }
  // Negative integers pass here; fractions and numbers written as strings end up as Null.
  if (v->is_number_integer()) return Value(v->get<std::int64_t>());
  return Null{};
}

Value flag(const Json& item, std::string_view name) {
  const Json* v = member(item, name);
  // Only a JSON true gives true. Missing, null and non-boolean members give false, so the field is
  // never Null.
  return Value(v != nullptr && v->is_boolean() && v->get<bool>());
}

// The `inner` string member of each element of an array member, in order.
Value names_of(const Json& item, std::string_view name, std::string_view inner) {
  Json out = Json::array();
  const Json* list = member(item, name);
  if (list != nullptr && list->is_array()) {
    for (const Json& element : *list) {
      const Json* text = member(element, inner);
      // Elements without a string under `inner` are skipped, so the result can be shorter than the
      // source list. Labels [{"name":"bug"},{"id":7}] give ["bug"].
      if (text != nullptr && text->is_string()) out.push_back(*text);
    }
  }
  return Value(std::move(out));
}

}  // namespace

Value json_text_field(const Json& item, std::string_view name) { return as_text(member(item, name)); }

Value json_nested_text_field(const Json& item, std::initializer_list<std::string_view> path) {
  const Json* current = &item;
  for (std::string_view name : path) {
    // Each step looks inside the result of the one before. With {"commit":{"author":null}} the
    // path commit, author, name stops at the last step, because null is not an object, and gives
    // Null. An empty path would convert the item itself.
    current = member(*current, name);
    if (current == nullptr) return Null{};
  }
  return as_text(current);
}

Row github_commit_row(const Json& item) {
  Row row = row_new();
  row_set(row, "sha", json_text_field(item, "sha"));
  // Message, author and committer details sit under the nested "commit" object, whereas sha and
  // html_url are read from the top level.
  row_set(row, "message", json_nested_text_field(item, {"commit", "message"}));
  row_set(row, "author_name", json_nested_text_field(item, {"commit", "author", "name"}));
  row_set(row, "author_email", json_nested_text_field(item, {"commit", "author", "email"}));
  row_set(row, "author_date", json_nested_text_field(item, {"commit", "author", "date"}));
  row_set(row, "committer_name", json_nested_text_field(item, {"commit", "committer", "name"}));
  row_set(row, "committer_date", json_nested_text_field(item, {"commit", "committer", "date"}));
  row_set(row, "html_url", json_text_field(item, "html_url"));
  return row;
}

Row github_repo_row(const Json& item) {
  Row row = row_new();
  row_set(row, "full_name", json_text_field(item, "full_name"));
  row_set(row, "name", json_text_field(item, "name"));
  row_set(row, "owner_login", json_nested_text_field(item, {"owner", "login"}));
  row_set(row, "description", json_text_field(item, "description"));
  row_set(row, "private", flag(item, "private"));
  row_set(row, "fork", flag(item, "fork"));
  row_set(row, "language", json_text_field(item, "language"));
  row_set(row, "stargazers_count", count(item, "stargazers_count"));
  row_set(row, "forks_count", count(item, "forks_count"));
  row_set(row, "open_issues_count", count(item, "open_issues_count"));
  row_set(row, "default_branch", json_text_field(item, "default_branch"));
  const Json* topics = member(item, "topics");
  // The array is taken over whole, without filtering its elements; anything but an array becomes
  // an empty list.
  row_set(row, "topics", Value(topics != nullptr && topics->is_array() ? *topics : Json::array()));
  row_set(row, "html_url", json_text_field(item, "html_url"));
  row_set(row, "created_at", json_text_field(item, "created_at"));
  row_set(row, "updated_at", json_text_field(item, "updated_at"));
  row_set(row, "pushed_at", json_text_field(item, "pushed_at"));
  return row;
}

Row github_issue_row(const Json& item) {
  Row row = row_new();
  row_set(row, "number", count(item, "number"));
  row_set(row, "title", json_text_field(item, "title"));
  row_set(row, "state", json_text_field(item, "state"));
  row_set(row, "user_login", json_nested_text_field(item, {"user", "login"}));
  row_set(row, "labels", names_of(item, "labels", "name"));
  // Users are identified by "login" where labels use "name", hence the different inner member.
  row_set(row, "assignees", names_of(item, "assignees", "login"));
  row_set(row, "comments", count(item, "comments"));
  // GitHub lists pull requests among the issues and marks them with this member. Its presence
  // alone decides, whatever its value.
  row_set(row, "is_pull_request", Value(member(item, "pull_request") != nullptr));
  row_set(row, "html_url", json_text_field(item, "html_url"));
  row_set(row, "created_at", json_text_field(item, "created_at"));
  row_set(row, "updated_at", json_text_field(item, "updated_at"));
  // An open issue has a JSON null here, which becomes Null.
  row_set(row, "closed_at", json_text_field(item, "closed_at"));
  row_set(row, "body", json_text_field(item, "body"));
  return row;
}

}  // namespace kx
