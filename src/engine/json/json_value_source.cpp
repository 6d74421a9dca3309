/*
 * Walks a parsed Json tree through the JsonSource interface, with current_ pointing at the value
 * to read next and frames_ holding each open container with the index of its next entry. The begin
 * calls push a frame, next_element and next_key set current_ to an entry's value, a take or skip
 * clears it, and the end calls pop the frame. Besides plain reading there are three modes: held
 * back (repeated keys may occur), view (parts of the root hidden) and consuming (contents moved
 * out). View rules apply to the root alone, recognised by frames_ being empty before it is opened
 * and holding one frame afterwards.
 */
#include "engine/json/json_value_source.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/core.h>

namespace kx {

namespace {

const Json::object_t& object_of(const Json& j) { return j.get_ref<const Json::object_t&>(); }

}  // namespace

// A null current_ means that the value was already taken, or that a container is open and
// next_element or next_key has not supplied an entry.
bool JsonValueSource::current(const Json*& out) {
  if (current_ == nullptr) return fail("value is missing");
  out = current_;
  return true;
}

// nesting() includes the outer containers, so content held back from another source shares one
// limit with it: with 500 outside, 12 more can open here and the next one fails.
bool JsonValueSource::open(const Json* container, std::size_t first) {
  if (nesting() >= kJsonValueMaxDepth) return fail("recursion limit exceeded");
  frames_.push_back({container, first});
  return true;
}

bool JsonValueSource::peek(JsonType& type) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  switch (j->type()) {
    case Json::value_t::boolean: type = JsonType::Bool; break;
    case Json::value_t::number_unsigned: type = JsonType::Unsigned; break;
    case Json::value_t::number_integer:
      // A Json built in code can store a non-negative integer as signed. It is reported as
      // Unsigned to keep Negative strictly below zero; take_number sorts values the same way.
      type = j->get<std::int64_t>() < 0 ? JsonType::Negative : JsonType::Unsigned;
      break;
    case Json::value_t::number_float: type = JsonType::Float; break;
    case Json::value_t::string: type = JsonType::String; break;
    case Json::value_t::array: type = JsonType::Array; break;
    case Json::value_t::object: type = JsonType::Object; break;
    default: type = JsonType::Null; break;
  }
  return true;
}

bool JsonValueSource::take_null() {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (!j->is_null()) return fail_invalid_type("unit");
  current_ = nullptr;
  return true;
}

bool JsonValueSource::take_bool(bool& out) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (!j->is_boolean()) return fail_invalid_type("a boolean");
  out = j->get<bool>();
  current_ = nullptr;
  return true;
}

bool JsonValueSource::take_number(JsonNumber& out) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  switch (j->type()) {
    case Json::value_t::number_unsigned:
      out.kind = JsonNumber::Kind::Unsigned;
      out.u = j->get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      const auto v = j->get<std::int64_t>();
      if (v < 0) {
        out.kind = JsonNumber::Kind::Negative;
        out.i = v;
      } else {
        out.kind = JsonNumber::Kind::Unsigned;
        out.u = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case Json::value_t::number_float:
      out.kind = JsonNumber::Kind::Float;
      out.f = j->get<double>();
      break;
    default: return fail_invalid_type("a number");
  }
  current_ = nullptr;
  return true;
}

bool JsonValueSource::take_string(std::string& out) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (!j->is_string()) return fail_invalid_type("a string");
  if (consume_) {
    // Casting const away is sound here because consume_ is set only by consuming(), which takes a
    // non-const Json. The tree keeps a moved-from string, so this value must not be read again.
    out = std::move(const_cast<Json*>(j)->get_ref<std::string&>());
  } else {
    out = j->get_ref<const std::string&>();
  }
  current_ = nullptr;
  return true;
}

// The root as this source shows it (without the hidden key or leading elements).
Json JsonValueSource::root_view(const Json& root) const {
  if (root.is_object()) {
    Json out = Json::object();
    auto& dst = out.get_ref<Json::object_t&>();
    for (const auto& [k, v] : object_of(root)) {
      // Appends through the underlying Container, without a key lookup, so that other repeated
      // keys survive in the copy.
      if (k != hidden_key_) dst.Container::emplace_back(k, v);
    }
    return out;
  }
  if (root.is_array()) {
    const auto& arr = root.get_ref<const Json::array_t&>();
    // The min clamps the start: hiding 3 elements of a 2-element array gives an empty array, not
    // an iterator past the end.
    return Json(Json::array_t(arr.begin() + static_cast<std::ptrdiff_t>(std::min(first_element_, arr.size())), arr.end()));
  }
  return root;
}

bool JsonValueSource::take_json(Json& out) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  // The root of a view comes first because it must lose its hidden parts before merging. Values
  // deeper in a view reach the next branch, since a view is also held back. Moving is left for
  // consuming sources, which are neither.
  if (view_ && frames_.empty()) {
    out = json_merge_repeated_keys(root_view(*j));
  } else if (held_back_) {
    out = json_merge_repeated_keys(*j);
  } else if (consume_) {
    out = std::move(*const_cast<Json*>(j));
  } else {
    out = *j;
  }
  current_ = nullptr;
  return true;
}

bool JsonValueSource::take_held_back(Json& out) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  // Repeated keys stay as they are, and the value is copied even when consuming.
  out = view_ && frames_.empty() ? root_view(*j) : *j;
  current_ = nullptr;
  return true;
}

bool JsonValueSource::skip_value() {
  const Json* j = nullptr;
  if (!current(j)) return false;
  current_ = nullptr;
  return true;
}

bool JsonValueSource::fail_invalid_type(std::string_view expected) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  // current_ is left in place, as nothing in a parsed value can be malformed and need consuming
  // first.
  return fail(msg_invalid_type(describe_json(*j), expected));
}

bool JsonValueSource::begin_array(std::size_t& size_hint) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (!j->is_array()) return fail_invalid_type("a sequence");
  // Must be worked out before open, which pushes a frame and so makes frames_ non-empty.
  const std::size_t first = view_ && frames_.empty() ? first_element_ : 0;
  if (!open(j, first)) return false;
  size_hint = j->size() - std::min(first, j->size());
  current_ = nullptr;
  return true;
}

// Needs an open array. The index advances as the element is handed out, so an element left unread
// is passed over by the next call.
bool JsonValueSource::next_element(bool& more) {
  Frame& f = frames_.back();
  const auto& arr = f.container->get_ref<const Json::array_t&>();
  if (f.index < arr.size()) {
    current_ = &arr[f.index++];
    more = true;
  } else {
    current_ = nullptr;
    more = false;
  }
  return true;
}

bool JsonValueSource::end_array() {
  frames_.pop_back();
  current_ = nullptr;
  return true;
}

bool JsonValueSource::end_record_array(std::size_t fields) {
  const Frame& f = frames_.back();
  // The array is already open here, so a view's root is the sole frame, where begin_array tested
  // for none. Hidden elements are not counted: with 4 elements, 1 hidden and 2 fields read, index
  // is 3 and the reported length is 3.
  const std::size_t skipped = view_ && frames_.size() == 1 ? first_element_ : 0;
  const std::size_t len = f.container->size() - std::min(skipped, f.container->size());
  if (f.index < f.container->size()) {
    if (held_back_) {
      return fail(msg_invalid_length(
          len, fmt::format("{} element{} in sequence", fields, fields == 1 ? "" : "s")));
    }
    return fail(msg_invalid_length(len, "fewer elements in array"));
  }
  return end_array();
}

bool JsonValueSource::begin_object(std::size_t& size_hint) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (!j->is_object()) return fail_invalid_type("a map");
  if (!open(j, 0)) return false;
  size_hint = j->size();
  current_ = nullptr;
  return true;
}

bool JsonValueSource::next_key(bool& more, std::string_view& key) {
  Frame& f = frames_.back();
  const auto& obj = object_of(*f.container);
  if (view_ && frames_.size() == 1) {
    // A loop, not a single test, because a held-back object may repeat the hidden key, even in
    // adjacent entries.
    while (f.index < obj.size() && (obj.begin() + static_cast<std::ptrdiff_t>(f.index))->first == hidden_key_) {
      ++f.index;
    }
  }
  if (f.index < obj.size()) {
    const auto& entry = *(obj.begin() + static_cast<std::ptrdiff_t>(f.index++));
    // The key is a view into the tree's own entry, not a copy.
    key = entry.first;
    current_ = &entry.second;
    more = true;
  } else {
    current_ = nullptr;
    more = false;
  }
  return true;
}

bool JsonValueSource::end_object() {
  frames_.pop_back();
  current_ = nullptr;
  return true;
}

// A string opens no frame, while an object does, so end_variant is to be called just when
// has_content is true; after a string it would pop an enclosing frame or an empty stack.
bool JsonValueSource::take_variant(std::string& name, bool& has_content) {
  const Json* j = nullptr;
  if (!current(j)) return false;
  if (j->is_string()) {
    name = j->get_ref<const std::string&>();
    has_content = false;
    current_ = nullptr;
    return true;
  }
  if (j->is_object()) {
    const auto& obj = object_of(*j);
    if (obj.size() != 1) return fail(msg_invalid_value("map", "map with a single key"));
    name = obj.begin()->first;
    // Index 1 marks the single entry as already handed out; its value becomes current_ directly,
    // without a next_key call.
    if (!open(j, 1)) return false;
    current_ = &obj.begin()->second;
    has_content = true;
    return true;
  }
  return fail_invalid_type("string or map");
}

bool JsonValueSource::end_variant() { return end_object(); }

// Rebuilds the tree bottom-up, merging at every level: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
// Scalars are copied as they stand.
Json json_merge_repeated_keys(const Json& held_back) {
  switch (held_back.type()) {
    case Json::value_t::array: {
      Json out = Json::array();
      auto& arr = out.get_ref<Json::array_t&>();
      arr.reserve(held_back.size());
      for (const auto& e : held_back.get_ref<const Json::array_t&>()) arr.push_back(json_merge_repeated_keys(e));
      return out;
    }
    case Json::value_t::object: {
      std::vector<std::pair<std::string, Json>> entries;
      // Maps each key to its place in entries. The views point into held_back's keys, which stay
      // put while entries is filled.
      std::unordered_map<std::string_view, std::size_t> index;
      const auto& obj = object_of(held_back);
      entries.reserve(obj.size());
      for (const auto& [k, v] : obj) {
        auto [it, fresh] = index.emplace(std::string_view(k), entries.size());
        if (fresh) {
          entries.emplace_back(k, json_merge_repeated_keys(v));
        } else {
          // The later value replaces the earlier one whole; two objects under one key are not
          // combined.
          entries[it->second].second = json_merge_repeated_keys(v);
        }
      }
      Json out = Json::object();
      auto& dst = out.get_ref<Json::object_t&>();
      dst.reserve(entries.size());
      // Keys are unique by now, so appending without a lookup is enough and avoids searching the
      // object for each entry.
      for (auto& [k, v] : entries) dst.Container::emplace_back(std::move(k), std::move(v));
      return out;
    }
    default: return held_back;
  }
}

}  // namespace kx
