// JsonValueSource: a JsonSource over an already parsed kx::Json. Errors carry no
// position. A held-back value (from take_held_back) may repeat a key in an object,
// which a record then refuses as a duplicate field; its leftover array elements fail
// with "{} elements in sequence".
// A value nested deeper than kJsonValueMaxDepth arrays and objects (possible only
// for values not made by the text reader) fails with "recursion limit exceeded"
// instead of exhausting the stack.
// Used by one thread at a time; the value must outlive the source and not change.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/json/json_source.hpp"

namespace kx {

inline constexpr std::size_t kJsonValueMaxDepth = 512;

class JsonValueSource final : public JsonSource {
 public:
  explicit JsonValueSource(const Json& root, bool held_back = false)
      : current_(&root), held_back_(held_back) {}
  // A held-back view of `root` without some of it: when root is an object, its
  // entries whose key is `hidden_key`; when an array, its first `first_element`
  // elements. Reads a tagged union's content without copying it.
  JsonValueSource(const Json& root, std::string_view hidden_key, std::size_t first_element)
      : current_(&root), held_back_(true), hidden_key_(hidden_key), first_element_(first_element), view_(true) {}
  // A source that may move strings and subtrees out of `root` as it reads them
  // (the caller gives the value up).
  static JsonValueSource consuming(Json& root) {
    JsonValueSource src(root);
    src.consume_ = true;
    return src;
  }
  // Counts `outer` containers as already open (content held back from another source).
  void set_outer_nesting(std::size_t outer) { outer_ = outer; }
  std::size_t nesting() const override { return outer_ + frames_.size(); }

  bool peek(JsonType& type) override;
  bool take_null() override;
  bool take_bool(bool& out) override;
  bool take_number(JsonNumber& out) override;
  bool take_string(std::string& out) override;
  bool take_json(Json& out) override;
  bool take_held_back(Json& out) override;
  bool skip_value() override;
  bool fail_invalid_type(std::string_view expected) override;
  bool begin_array(std::size_t& size_hint) override;
  bool next_element(bool& more) override;
  bool end_array() override;
  bool end_record_array(std::size_t fields) override;
  bool begin_object(std::size_t& size_hint) override;
  bool next_key(bool& more, std::string_view& key) override;
  bool end_object() override;
  bool take_variant(std::string& name, bool& has_content) override;
  bool end_variant() override;
  bool is_text() const override { return false; }
  bool held_back() const override { return held_back_; }
  // The root of a view is not shown whole (its hidden parts must stay hidden).
  const Json* peek_json() override { return view_ && frames_.empty() ? nullptr : current_; }

 private:
  struct Frame {
    const Json* container;
    std::size_t index;
  };
  bool current(const Json*& out);
  Json root_view(const Json& root) const;

  const Json* current_;
  bool held_back_;
  std::string_view hidden_key_;
  std::size_t first_element_ = 0;
  bool view_ = false;  // the root is seen without hidden_key_ / first_element_
  std::size_t outer_ = 0;
  bool consume_ = false;  // the root is the caller's to give up: move out of it
  bool open(const Json* container, std::size_t first);
  std::vector<Frame> frames_;
};

// A copy of a held-back value with every repeated key merged: first position, last value.
Json json_merge_repeated_keys(const Json& held_back);

}  // namespace kx
