/*
 * Reads declared records, enumerations, tagged unions and scalars from a JsonSource, checking
 * types, ranges and presence on the way. Codecs call these readers, which call back into codecs
 * through the function pointers in the declarations, so nested types need no code here. The scalar
 * readers peek at the type before taking a value, so that a mismatch can be reported with the text
 * of what was expected. A false return means reading must stop with the error in src, and callers
 * pass it straight up. Tagged unions read their variant through a second source, whose error
 * message is moved into src.
 */
#include "engine/json/record_reader.hpp"

#include <limits>

#include <fmt/core.h>

namespace kx {

namespace {

std::string struct_expecting(const RecordDecl& decl) { return fmt::format("struct {}", decl.name); }

std::string positional_expecting(const RecordDecl& decl) {
  const std::size_t n = decl.fields.size();
  return fmt::format("struct {} with {} element{}", decl.name, n, n == 1 ? "" : "s");
}

// Seen-flags of up to 256 fields without allocation; larger records use the heap.
class SeenSet {
 public:
  explicit SeenSet(std::size_t n) {
    // A non-empty heap_ is also what tells test and set which storage is in use, so it must be
    // filled here and never resized later.
    if (n > kInline) heap_.assign(n, false);
  }
  bool test(std::size_t i) const { return heap_.empty() ? (bits_[i / 64] >> (i % 64)) & 1U : heap_[i]; }
  void set(std::size_t i) {
    if (heap_.empty()) {
      // Field 70 is bit 6 of word 1. The index must be below the n given to the constructor, as no
      // range is checked.
      bits_[i / 64] |= std::uint64_t{1} << (i % 64);
    } else {
      heap_[i] = true;
    }
  }

 private:
  static constexpr std::size_t kInline = 256;
  std::uint64_t bits_[kInline / 64] = {};
  std::vector<bool> heap_;
};

// Returns the field count when no key matches, which callers must test before using the result as
// an index. The search is linear, and the first of two equal keys would win.
std::size_t find_field(const RecordDecl& decl, std::string_view key) {
  const std::size_t n = decl.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (decl.fields[i].key == key) return i;
  }
  return n;
}

// Takes keys in whatever order they come and marks each declared field as seen. Absent fields are
// looked for only after the last key, in declaration order, so the first missing required one is
// the one reported.
bool read_record_object(JsonSource& src, const RecordDecl& decl, void* record) {
  std::size_t hint = 0;
  if (!src.begin_object(hint)) return false;
  const std::size_t n = decl.fields.size();
  SeenSet seen(n);
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!src.next_key(more, key)) return false;
    if (!more) break;
    const std::size_t i = find_field(decl, key);
    if (i == n) {
      // An unknown key is not an error, but its value must still be consumed before the next key
      // can be read. Repeated unknown keys pass as well, since only declared fields are tracked.
      if (!src.skip_value()) return false;
      continue;
    }
    // Checked before the value is read, so a repeated key cannot overwrite the member already
    // filled.
    if (seen.test(i)) return src.fail_record(msg_duplicate_field(decl.fields[i].key));
    seen.set(i);
    if (!decl.fields[i].read(src, record)) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen.test(i) && decl.fields[i].presence == Presence::Required) {
      return src.fail_record(msg_missing_field(decl.fields[i].key));
    }
  }
  return src.end_object();
}

// Matches elements to fields by position, so the order of the declaration is part of the accepted
// input format.
bool read_record_array(JsonSource& src, const RecordDecl& decl, void* record) {
  std::size_t hint = 0;
  if (!src.begin_array(hint)) return false;
  const std::size_t n = decl.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    bool more = false;
    if (!src.next_element(more)) return false;
    if (!more) {
      // The array ended early: the remaining fields must all have defaults.
      for (std::size_t j = i; j < n; ++j) {
        if (decl.fields[j].presence != Presence::Defaulted) {
          // The length reported is the index of the first field without a default, not the element
          // count: for required, defaulted, required and a one-element array, j passes 1 and the
          // message says 2.
          return src.fail_record(msg_invalid_length(j, positional_expecting(decl)));
        }
      }
      return src.end_array();
    }
    if (!decl.fields[i].read(src, record)) return false;
  }
  // Reached once every field has been read, or at once for a record without fields. The loop has
  // not looked past element n, so what follows it is left to this call.
  return src.end_record_array(n);
}

// Shared by the unsigned kinds, which differ in max and in the expecting text. For a u8, 256 and
// -1 are numbers of the wrong value ("invalid value"), while a Float is the wrong type, even when
// it is whole. out is written on success only.
bool read_unsigned(JsonSource& src, std::uint64_t max, std::string_view expecting, std::uint64_t& out) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Unsigned && t != JsonType::Negative && t != JsonType::Float) {
    return src.fail_invalid_type(expecting);
  }
  JsonNumber n;
  if (!src.take_number(n)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      if (n.u > max) return src.fail(msg_invalid_value(describe_unsigned(n.u), expecting));
      out = n.u;
      return true;
    case JsonNumber::Kind::Negative: return src.fail(msg_invalid_value(describe_signed(n.i), expecting));
    case JsonNumber::Kind::Float: break;
  }
  return src.fail(msg_invalid_type(describe_float(n.f), expecting));
}

bool read_signed(JsonSource& src, std::int64_t min, std::int64_t max, std::string_view expecting,
                 std::int64_t& out) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Unsigned && t != JsonType::Negative && t != JsonType::Float) {
    return src.fail_invalid_type(expecting);
  }
  JsonNumber n;
  if (!src.take_number(n)) return false;
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // Non-negative input arrives as Unsigned even for a signed target, so the upper bound is
      // compared in the unsigned domain: 2^63 fails here for an i64 instead of wrapping in the
      // cast below. This relies on max not being negative.
      if (n.u > static_cast<std::uint64_t>(max)) return src.fail(msg_invalid_value(describe_unsigned(n.u), expecting));
      out = static_cast<std::int64_t>(n.u);
      return true;
    case JsonNumber::Kind::Negative:
      if (n.i < min) return src.fail(msg_invalid_value(describe_signed(n.i), expecting));
      out = n.i;
      return true;
    case JsonNumber::Kind::Float: break;
  }
  return src.fail(msg_invalid_type(describe_float(n.f), expecting));
}

}  // namespace

bool read_record(JsonSource& src, const RecordDecl& decl, void* record) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t == JsonType::Object) return read_record_object(src, decl, record);
  // With object_only set, an array falls through to the same type error as a scalar.
  if (t == JsonType::Array && !decl.object_only) return read_record_array(src, decl, record);
  return src.fail_invalid_type(struct_expecting(decl));
}

// Accepts a bare name or a name with null content. The name is resolved first, so an unknown
// variant is reported before its content is looked at. out may already be set when the content
// then fails, so callers must go by the return value.
bool read_enum(JsonSource& src, const EnumDecl& decl, int& out) {
  std::string name;
  bool has_content = false;
  if (!src.take_variant(name, has_content)) return false;
  bool found = false;
  for (const auto& v : decl.variants) {
    if (v.name == name) {
      out = v.value;
      found = true;
      break;
    }
  }
  if (!found) {
    std::vector<std::string_view> spellings;
    spellings.reserve(decl.variants.size());
    for (const auto& v : decl.variants) spellings.push_back(v.name);
    return src.fail(msg_unknown_variant(name, spellings));
  }
  if (!has_content) return true;
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Null) return src.fail_invalid_type("unit");
  if (!src.take_null()) return false;
  // Needed only for the form with content, to close what take_variant opened; the bare name has
  // returned above.
  return src.end_variant();
}

namespace {

// The result points into the declaration's own array, so it stays usable as long as that
// declaration does; null means that no spelling matched.
const TaggedVariant* match_variant(const TaggedDecl& decl, std::string_view name) {
  for (const auto& v : decl.variants) {
    for (auto s : v.spellings) {
      if (s == name) return &v;
    }
  }
  return nullptr;
}

bool read_tag(JsonSource& src, const TaggedDecl& decl, const TaggedVariant*& variant) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::String) return src.fail_invalid_type("variant identifier");
  std::string name;
  if (!src.take_string(name)) return false;
  variant = match_variant(decl, name);
  if (variant != nullptr) return true;
  std::vector<std::string_view> spellings;
  // The message offers every spelling of every variant, in declaration order.
  for (const auto& v : decl.variants) spellings.insert(spellings.end(), v.spellings.begin(), v.spellings.end());
  return src.fail(msg_unknown_variant(name, spellings));
}

}  // namespace

namespace {

// A parsed value: the tag is looked up in place and the variant reads the rest
// through a view, without copying the content.
bool read_tagged_parsed(JsonSource& src, const Json& value, const TaggedDecl& decl, void* out) {
  const TaggedVariant* variant = nullptr;
  std::size_t first_element = 0;
  if (value.is_object()) {
    // The loop does not stop at the first tag, because a second one later in the object must be
    // reported as a duplicate.
    for (const auto& [key, tag] : value.get_ref<const Json::object_t&>()) {
      if (key != decl.tag) continue;
      if (variant != nullptr) return src.fail(msg_duplicate_field(decl.tag));
      JsonValueSource tag_src(tag, src.held_back());
      // tag_src is a separate source with its own error, so the message has to be moved into src,
      // where the caller looks for it.
      if (!read_tag(tag_src, decl, variant)) return src.fail(std::move(tag_src.error().message));
    }
    if (variant == nullptr) return src.fail(msg_missing_field(decl.tag));
  } else if (value.is_array()) {
    if (value.empty()) return src.fail(msg_missing_field(decl.tag));
    JsonValueSource tag_src(value.front(), src.held_back());
    if (!read_tag(tag_src, decl, variant)) return src.fail(std::move(tag_src.error().message));
    // The tag is element 0 of an array, so the variant's own elements start at 1; for an object
    // this stays 0 and the tag is left out by key.
    first_element = 1;
  } else {
    return src.fail_invalid_type(fmt::format("internally tagged enum {}", decl.name));
  }
  JsonValueSource inner(value, decl.tag, first_element);
  inner.set_outer_nesting(src.nesting());
  if (!variant->read(inner, out)) return src.fail(std::move(inner.error().message));
  // The variant was read through inner, which leaves src still standing before the value; skipping
  // it here puts src where a normal read would have.
  return src.skip_value();
}

}  // namespace

// When src has no parsed value to offer, the variant stays unknown until the tag turns up, which
// may be after other entries. Those are collected in content and read afterwards:
// {"a":1,"kind":"x","b":2} with tag "kind" gives the reader of x the object {"a":1,"b":2}.
bool read_tagged(JsonSource& src, const TaggedDecl& decl, void* out) {
  if (const Json* parsed = src.peek_json()) return read_tagged_parsed(src, *parsed, decl, out);
  JsonType t;
  if (!src.peek(t)) return false;
  const TaggedVariant* variant = nullptr;
  Json content;
  std::size_t hint = 0;
  if (t == JsonType::Object) {
    if (!src.begin_object(hint)) return false;
    content = Json::object();
    auto& entries = content.get_ref<Json::object_t&>();
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) break;
      if (key == decl.tag) {
        if (variant != nullptr) return src.fail_record(msg_duplicate_field(decl.tag));
        if (!read_tag(src, decl, variant)) return false;
        continue;
      }
      // key is only a view, so its text is copied before the source moves on to the value.
      std::string k(key);
      Json v;
      if (!src.take_held_back(v)) return false;
      // Held back as it stands: a repeated key stays repeated.
      entries.Container::emplace_back(std::move(k), std::move(v));
    }
    if (variant == nullptr) return src.fail_record(msg_missing_field(decl.tag));
    if (!src.end_object()) return false;
  } else if (t == JsonType::Array) {
    if (!src.begin_array(hint)) return false;
    bool more = false;
    if (!src.next_element(more)) return false;
    // In the array form the tag must be the first element, so an empty array counts as a missing
    // tag.
    if (!more) return src.fail_record(msg_missing_field(decl.tag));
    if (!read_tag(src, decl, variant)) return false;
    content = Json::array();
    for (;;) {
      if (!src.next_element(more)) return false;
      if (!more) break;
      Json v;
      if (!src.take_held_back(v)) return false;
      content.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    if (!src.end_array()) return false;
  } else {
    return src.fail_invalid_type(fmt::format("internally tagged enum {}", decl.name));
  }
  JsonValueSource inner(content, true);
  inner.set_outer_nesting(src.nesting());
  // src is already past the whole value here, so no skip follows, unlike in read_tagged_parsed.
  if (!variant->read(inner, out)) return src.fail(std::move(inner.error().message));
  return true;
}

bool read_string(JsonSource& src, std::string& out) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::String) return src.fail_invalid_type("a string");
  return src.take_string(out);
}

bool read_bool(JsonSource& src, bool& out) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Bool) return src.fail_invalid_type("a boolean");
  return src.take_bool(out);
}

bool read_u8(JsonSource& src, std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(src, std::numeric_limits<std::uint8_t>::max(), "u8", v)) return false;
  // The range check has already limited v to 255, so the narrowing loses nothing; the other sized
  // readers rely on the same check.
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool read_u16(JsonSource& src, std::uint16_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(src, std::numeric_limits<std::uint16_t>::max(), "u16", v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool read_u32(JsonSource& src, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(src, std::numeric_limits<std::uint32_t>::max(), "u32", v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read_u64(JsonSource& src, std::uint64_t& out) {
  return read_unsigned(src, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

bool read_usize(JsonSource& src, std::size_t& out) {
  std::uint64_t v = 0;
  // The limit comes from size_t itself, so the cast below is exact whatever its width.
  if (!read_unsigned(src, std::numeric_limits<std::size_t>::max(), "usize", v)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

bool read_i32(JsonSource& src, std::int32_t& out) {
  std::int64_t v = 0;
  if (!read_signed(src, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32", v)) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read_i64(JsonSource& src, std::int64_t& out) {
  return read_signed(src, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64",
                     out);
}

bool read_f64(JsonSource& src, double& out) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Unsigned && t != JsonType::Negative && t != JsonType::Float) {
    return src.fail_invalid_type("f64");
  }
  JsonNumber n;
  if (!src.take_number(n)) return false;
  switch (n.kind) {
    // Integers are accepted for a double, but above 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case JsonNumber::Kind::Unsigned: out = static_cast<double>(n.u); break;
    case JsonNumber::Kind::Negative: out = static_cast<double>(n.i); break;
    case JsonNumber::Kind::Float: out = n.f; break;
  }
  return true;
}

bool read_free_json(JsonSource& src, Json& out) { return src.take_json(out); }

// The return value tells success, not whether a null was found; that is in was_null. Any other
// value is left unread, so OptionalCodec can pass the same source on to the inner codec.
bool read_null_if_present(JsonSource& src, bool& was_null) {
  JsonType t;
  if (!src.peek(t)) return false;
  was_null = t == JsonType::Null;
  return !was_null || src.take_null();
}

// Only opens the array: the caller must go on with next_element and finish with end_array, as
// ListCodec does.
bool begin_list(JsonSource& src, std::size_t& size_hint) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Array) return src.fail_invalid_type("a sequence");
  return src.begin_array(size_hint);
}

bool begin_map(JsonSource& src, std::size_t& size_hint) {
  JsonType t;
  if (!src.peek(t)) return false;
  if (t != JsonType::Object) return src.fail_invalid_type("a map");
  return src.begin_object(size_hint);
}

// Keeps a large hint from causing a large allocation up front: a hint of 1000000 elements of 32
// bytes gives 32768. This limits the reservation only, and the container can still grow past it. A
// size of zero is handled apart to avoid dividing by it, and elements larger than the cap reserve
// nothing.
std::size_t capped_reserve(std::size_t hint, std::size_t element_size) {
  constexpr std::size_t kCap = 1024 * 1024;
  const std::size_t max_elements = element_size == 0 ? hint : kCap / element_size;
  return hint < max_elements ? hint : max_elements;
}

}  // namespace kx
