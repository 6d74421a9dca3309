// List and JSON functions (the one-argument forms; the lambda forms are run by the
// evaluators).
#include "engine/expr/conversions.hpp"
#include "engine/expr/functions.hpp"
#include "engine/expr/list_truth.hpp"
#include "engine/json/json_writer.hpp"
#include "engine/values/value_json.hpp"
#include "engine/values/value_text.hpp"

namespace kx {

namespace {

// The result points into args and is usable only while that argument lives unchanged. A null
// pointer covers a missing argument, another kind of value, and JSON that is not an array.
const Json* json_array_arg(std::span<Value> args, std::size_t i) {
  const Value* v = arg(args, i);
  if (!v) return nullptr;
  const auto* j = std::get_if<Json>(v);
  return j && j->is_array() ? j : nullptr;
}

const Json* json_object_arg(std::span<Value> args, std::size_t i) {
  const Value* v = arg(args, i);
  if (!v) return nullptr;
  const auto* j = std::get_if<Json>(v);
  return j && j->is_object() ? j : nullptr;
}

}  // namespace

Value fn_list(std::span<Value> args) {
  Json out = Json::array();
  for (const Value& v : args) out.push_back(value_to_json(v));
  return out;
}

Value fn_first(std::span<Value> args) {
  const Json* a = json_array_arg(args, 0);
  // An empty list is checked apart, because front() on an empty array is undefined.
  if (!a || a->empty()) return Null{};
  return json_to_value(a->front());
}

Value fn_last(std::span<Value> args) {
  const Json* a = json_array_arg(args, 0);
  if (!a || a->empty()) return Null{};
  return json_to_value(a->back());
}

// Null elements are not counted: [1, null, 3] gives 2. Compare fn_length, which takes the full
// size.
Value fn_count(std::span<Value> args) {
  const Json* a = json_array_arg(args, 0);
  if (!a) return Null{};
  std::int64_t n = 0;
  for (const Json& e : *a)
    if (!e.is_null()) ++n;
  return n;
}

Value fn_sum(std::span<Value> args) {
  // list_values turns a non-list into an empty list, which would sum to 0; this check makes it
  // Null instead. It also proves that args[0] exists.
  if (!json_array_arg(args, 0)) return Null{};
  return sum_values(list_values(args[0]));
}

Value fn_any(std::span<Value> args) {
  if (!json_array_arg(args, 0)) return Null{};
  return any_truthy(list_values(args[0]));
}

Value fn_all(std::span<Value> args) {
  if (!json_array_arg(args, 0)) return Null{};
  return all_truthy(list_values(args[0]));
}

Value fn_join(std::span<Value> args) {
  const Json* a = json_array_arg(args, 0);
  if (!a) return Null{};
  std::string sep = arg_text(arg(args, 1));
  std::string out;
  // A flag is used because out may still be empty after the first element: joining ["", "a"] with
  // "," must give ",a".
  bool first = true;
  for (const Json& e : *a) {
    if (e.is_null()) continue;
    if (!first) out += sep;
    first = false;
    out += value_to_text(json_to_value(e));
  }
  return out;
}

Value fn_keys(std::span<Value> args) {
  const Json* o = json_object_arg(args, 0);
  if (!o) return Null{};
  Json out = Json::array();
  for (auto it = o->begin(); it != o->end(); ++it) out.push_back(it.key());
  return out;
}

Value fn_values(std::span<Value> args) {
  const Json* o = json_object_arg(args, 0);
  if (!o) return Null{};
  Json out = Json::array();
  // Iterating over a JSON object yields its values without the keys.
  for (const Json& e : *o) out.push_back(e);
  return out;
}

// The merge is shallow: for a key found in both, the whole value of the second object replaces the
// first, nested objects included. Both arguments must be objects, or the answer is Null.
Value fn_merge(std::span<Value> args) {
  const Json* a = json_object_arg(args, 0);
  const Json* b = json_object_arg(args, 1);
  if (!a || !b) return Null{};
  Json out = *a;
  for (auto it = b->begin(); it != b->end(); ++it) out[it.key()] = *it;
  return out;
}

Value fn_get(std::span<Value> args) {
  const Json* o = json_object_arg(args, 0);
  if (!o || args.size() < 2) return Null{};
  // The key is taken as text, so the number 1 looks up the member "1".
  auto it = o->find(arg_text(&args[1]));
  if (it == o->end()) return Null{};
  return json_to_value(*it);
}

// The root may be any JSON value here, not only an object; json_dotted_get reports a path it
// cannot follow with a null pointer.
Value fn_get_path(std::span<Value> args) {
  if (args.size() < 2) return Null{};
  const auto* root = std::get_if<Json>(&args[0]);
  if (!root) return Null{};
  const Json* found = json_dotted_get(*root, arg_text(&args[1]));
  return found ? json_to_value(*found) : Value{Null{}};
}

// Looks up the first argument in a flat list of key, result, key, result. A null subject gives the
// fallback without looking at the list, while a second argument that is not a list gives Null even
// if a fallback was passed.
Value fn_decode_map(std::span<Value> args) {
  Value fallback = args.size() >= 3 ? args[2] : Value{Null{}};
  if (args.empty() || is_null(args[0])) return fallback;
  const Json* pairs = json_array_arg(args, 1);
  if (!pairs) return Null{};
  std::string key = value_to_text(args[0]);
  // Keys are compared as text and the first match wins: the string "2" in [1, "one", 2, "two"]
  // gives "two". The i + 1 bound leaves a last key without a result unread.
  for (std::size_t i = 0; i + 1 < pairs->size(); i += 2)
    if (value_to_text(json_to_value((*pairs)[i])) == key) return json_to_value((*pairs)[i + 1]);
  return fallback;
}

Value fn_to_json(std::span<Value> args) {
  if (args.empty()) return Null{};
  return json_dump(value_to_json(args[0]));
}

}  // namespace kx
