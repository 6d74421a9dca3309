// Declarative record reading: a record is declared once (its name and its fields in
// order: key, value kind, presence rule) and read from JSON text (messages with
// "at line {} column {}") or from a kx::Json value (messages alone), with the same
// rules and messages: "missing field `{}`", "duplicate field `{}`", "invalid type: {},
// expected {}", "invalid value: {}, expected {}", "invalid length {}, expected {}",
// "unknown variant `{}`, expected {}".
// Readers are pure functions of their input: safe from any thread.
//
// How to declare a record
// -----------------------
//   struct PivotColumn {
//     std::string value;                    // required
//     std::string alias;                    // defaulted: the member's initial value
//     std::optional<std::uint64_t> limit;   // optional: absent or null gives none
//   };
//   // Found by argument-dependent lookup; put it beside the struct (header or .cpp).
//   inline const kx::RecordDecl& json_record(kx::Tag<PivotColumn>) {
//     static constexpr kx::FieldDecl fields[] = {
//         kx::required<&PivotColumn::value>("value"),
//         kx::defaulted<&PivotColumn::alias>("alias"),
//         kx::optional<&PivotColumn::limit>("limit"),
//     };
//     static constexpr kx::RecordDecl decl{"PivotColumn", fields};
//     return decl;
//   }
//   auto col = kx::read_json_text<PivotColumn>(text);     // std::expected<PivotColumn, std::string>
//   auto cols = kx::read_json_value<std::vector<PivotColumn>>(json);
//
// A record read from an object only (an array fails as any non-object does):
//   static constexpr kx::RecordDecl decl{"DbTxWriteRequest", fields, /*object_only=*/true};
// read_json_text_error<T> gives the message, line and column apart (kx::ReadError).
//
// Presence rules. required: an absent key fails with "missing field"; defaulted: an
// absent key (or missing array element) leaves the member as the record's default
// constructor made it; optional: an absent key gives none, a missing array element
// fails as for a required field. Null is accepted only by std::optional members.
//
// The value kind follows the member's type: std::string (text), bool, std::uint8_t,
// std::uint16_t, std::uint32_t, std::uint64_t, std::int32_t, std::int64_t, double,
// std::optional<X>, std::vector<X>, std::map / std::unordered_map<std::string, X>,
// std::unique_ptr<X> (for recursive records: read as X),
// kx::Json (free value, kept as it stands), kx::Value (include
// "engine/values/value_untagged.hpp"), a declared record, a declared enumeration, a
// declared tagged union. Another kind is given as the second template argument, e.g.
// size (expecting text "usize"): kx::defaulted<&R::batch, kx::UsizeCodec>("batch");
// kx::optional<&R::cap, kx::OptionalCodec<kx::UsizeCodec>>("cap").
// A type of one's own: specialise kx::JsonCodec<T> with
//   using value_type = T;
//   static bool read(kx::JsonSource& src, T& out);
// built from the read_* functions below and JsonSource (peek, take_*, fail ...);
// on failure return false with the source's error set (src.fail(...)).
//
// Enumerations (a string, or an object with one key and null):
//   enum class CounterReset { Run, Session };
//   inline const kx::EnumDecl& json_enum(kx::Tag<CounterReset>) {
//     static constexpr kx::EnumVariant variants[] = {{"run", 0}, {"session", 1}};
//     static constexpr kx::EnumDecl decl{variants};
//     return decl;
//   }
// Several spellings of one variant: list each with the same value, in order.
//
// Tagged unions (an object whose "kind" entry names the variant; the other entries
// are the variant's record):
//   inline const kx::TaggedDecl& json_tagged(kx::Tag<ExprNode>) {
//     static constexpr std::string_view lit[] = {"Literal", "literal"};
//     static constexpr kx::TaggedVariant variants[] = {
//         {lit, &kx::read_variant_record<ExprNode, LiteralNode>},
//     };
//     static constexpr kx::TaggedDecl decl{"ExprNode", "kind", variants};
//     return decl;
//   }
// read_variant_record<U, V> reads record V and assigns it to the union U
// (U must be assignable from V, as a std::variant holding V is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/json/json_source.hpp"
#include "engine/json/json_value_source.hpp"

namespace kx {

// Argument-dependent lookup tag of the declaration hooks json_record, json_enum and
// json_tagged.
template <class T>
struct Tag {};

// ---- declarations ----

enum class Presence : std::uint8_t { Required, Defaulted, Optional };

using FieldReadFn = bool (*)(JsonSource& src, void* record);

struct FieldDecl {
  std::string_view key;
  Presence presence;
  FieldReadFn read;
};

struct RecordDecl {
  std::string_view name;  // "struct {name}" in messages
  std::span<const FieldDecl> fields;
  // Read from an object only: an array fails as any other non-object does.
  bool object_only = false;
};

struct EnumVariant {
  std::string_view name;
  int value;
};

struct EnumDecl {
  std::span<const EnumVariant> variants;
};

using VariantReadFn = bool (*)(JsonSource& content, void* out);

struct TaggedVariant {
  std::span<const std::string_view> spellings;
  // Reads the variant from the held-back content: an object of the entries other
  // than the tag, or an array of the elements after the tag.
  VariantReadFn read;
};

struct TaggedDecl {
  std::string_view name;  // "internally tagged enum {name}" in messages
  std::string_view tag;   // the tag's key, "kind"
  std::span<const TaggedVariant> variants;
};

// ---- the rules, once for every declaration ----

// Reads a record (object or positional array) into `record`, whose members not
// given keep their initial values.
bool read_record(JsonSource& src, const RecordDecl& decl, void* record);
// Reads an enumeration; `out` gets the matching EnumVariant::value.
bool read_enum(JsonSource& src, const EnumDecl& decl, int& out);
// Reads a tagged union into `out` through the matching variant's reader.
bool read_tagged(JsonSource& src, const TaggedDecl& decl, void* out);

// Scalar kinds, each with its expecting text ("a string", "u8", ...).
bool read_string(JsonSource& src, std::string& out);
bool read_bool(JsonSource& src, bool& out);
bool read_u8(JsonSource& src, std::uint8_t& out);
bool read_u16(JsonSource& src, std::uint16_t& out);
bool read_u32(JsonSource& src, std::uint32_t& out);
bool read_u64(JsonSource& src, std::uint64_t& out);
bool read_usize(JsonSource& src, std::size_t& out);
bool read_i32(JsonSource& src, std::int32_t& out);
bool read_i64(JsonSource& src, std::int64_t& out);
bool read_f64(JsonSource& src, double& out);
// A free JSON value, kept as it stands (never fails on a well-formed value).
bool read_free_json(JsonSource& src, Json& out);
// True when the next value is null, which is then consumed.
bool read_null_if_present(JsonSource& src, bool& was_null);
// Open a list / map: fails with the "a sequence" / "a map" invalid type.
bool begin_list(JsonSource& src, std::size_t& size_hint);
bool begin_map(JsonSource& src, std::size_t& size_hint);
// Room to reserve for `hint` elements of `element_size` bytes: at most 1 MiB worth.
std::size_t capped_reserve(std::size_t hint, std::size_t element_size);

// ---- codecs: how a C++ type is read ----

template <class T>
struct JsonCodec;  // no reading declared for T

template <class T>
concept HasRecordDecl = requires { { json_record(Tag<T>{}) } -> std::convertible_to<const RecordDecl&>; };
template <class T>
concept HasEnumDecl = requires { { json_enum(Tag<T>{}) } -> std::convertible_to<const EnumDecl&>; };
template <class T>
concept HasTaggedDecl = requires { { json_tagged(Tag<T>{}) } -> std::convertible_to<const TaggedDecl&>; };

template <HasRecordDecl T>
struct JsonCodec<T> {
  using value_type = T;
  static bool read(JsonSource& src, T& out) { return read_record(src, json_record(Tag<T>{}), &out); }
};

template <HasEnumDecl T>
struct JsonCodec<T> {
  using value_type = T;
  static bool read(JsonSource& src, T& out) {
    int v = 0;
    if (!read_enum(src, json_enum(Tag<T>{}), v)) return false;
    out = static_cast<T>(v);
    return true;
  }
};

template <HasTaggedDecl T>
struct JsonCodec<T> {
  using value_type = T;
  static bool read(JsonSource& src, T& out) { return read_tagged(src, json_tagged(Tag<T>{}), &out); }
};

#define KX_SCALAR_CODEC(Type, fn)                                          \
  template <>                                                              \
  struct JsonCodec<Type> {                                                 \
    using value_type = Type;                                               \
    static bool read(JsonSource& src, Type& out) { return fn(src, out); } \
  };
KX_SCALAR_CODEC(std::string, read_string)
KX_SCALAR_CODEC(bool, read_bool)
KX_SCALAR_CODEC(std::uint8_t, read_u8)
KX_SCALAR_CODEC(std::uint16_t, read_u16)
KX_SCALAR_CODEC(std::uint32_t, read_u32)
KX_SCALAR_CODEC(std::uint64_t, read_u64)
KX_SCALAR_CODEC(std::int32_t, read_i32)
KX_SCALAR_CODEC(std::int64_t, read_i64)
KX_SCALAR_CODEC(double, read_f64)
KX_SCALAR_CODEC(Json, read_free_json)
#undef KX_SCALAR_CODEC

// Size: an integer 0 to 2^64-1, expecting text "usize".
struct UsizeCodec {
  using value_type = std::size_t;
  static bool read(JsonSource& src, std::size_t& out) { return read_usize(src, out); }
};

// Null gives none; anything else is read by C.
template <class C>
struct OptionalCodec {
  using value_type = std::optional<typename C::value_type>;
  static bool read(JsonSource& src, value_type& out) {
    bool was_null = false;
    if (!read_null_if_present(src, was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return C::read(src, *out);
  }
};

// An array, each element read by C; the first failing element fails the list.
template <class C>
struct ListCodec {
  using value_type = std::vector<typename C::value_type>;
  static bool read(JsonSource& src, value_type& out) {
    std::size_t hint = 0;
    if (!begin_list(src, hint)) return false;
    out.clear();
    out.reserve(capped_reserve(hint, sizeof(typename C::value_type)));
    for (;;) {
      bool more = false;
      if (!src.next_element(more)) return false;
      if (!more) break;
      out.emplace_back();
      if (!C::read(src, out.back())) return false;
    }
    return src.end_array();
  }
};

// An object of text keys, each value read by C; a repeated key keeps the last value.
template <class M, class C>
struct MapCodec {
  using value_type = M;
  static bool read(JsonSource& src, M& out) {
    std::size_t hint = 0;
    if (!begin_map(src, hint)) return false;
    out.clear();
    if constexpr (requires { out.reserve(hint); }) {
      out.reserve(capped_reserve(hint, sizeof(typename M::value_type)));
    }
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) break;
      std::string k(key);
      typename C::value_type v{};
      if (!C::read(src, v)) return false;
      out.insert_or_assign(std::move(k), std::move(v));
    }
    return src.end_object();
  }
};

// A recursive member held by pointer: reads T into a new object (never null).
template <class T>
struct JsonCodec<std::unique_ptr<T>> {
  using value_type = std::unique_ptr<T>;
  static bool read(JsonSource& src, std::unique_ptr<T>& out) {
    auto p = std::make_unique<T>();
    if (!JsonCodec<T>::read(src, *p)) return false;
    out = std::move(p);
    return true;
  }
};

template <class T>
struct JsonCodec<std::optional<T>> : OptionalCodec<JsonCodec<T>> {};
template <class T>
struct JsonCodec<std::vector<T>> : ListCodec<JsonCodec<T>> {};
template <class T, class Cmp>
struct JsonCodec<std::map<std::string, T, Cmp>> : MapCodec<std::map<std::string, T, Cmp>, JsonCodec<T>> {};
template <class T, class H, class E>
struct JsonCodec<std::unordered_map<std::string, T, H, E>>
    : MapCodec<std::unordered_map<std::string, T, H, E>, JsonCodec<T>> {};

// ---- field declarations ----

namespace detail {
template <class P>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using record = R;
  using member = M;
};
template <auto Member, class C>
bool read_member(JsonSource& src, void* record) {
  using R = typename MemberOf<decltype(Member)>::record;
  return C::read(src, static_cast<R*>(record)->*Member);
}
template <auto Member>
using DefaultCodec = JsonCodec<typename MemberOf<decltype(Member)>::member>;
}  // namespace detail

template <auto Member, class C = detail::DefaultCodec<Member>>
constexpr FieldDecl required(std::string_view key) {
  return {key, Presence::Required, &detail::read_member<Member, C>};
}
template <auto Member, class C = detail::DefaultCodec<Member>>
constexpr FieldDecl defaulted(std::string_view key) {
  return {key, Presence::Defaulted, &detail::read_member<Member, C>};
}
template <auto Member, class C = detail::DefaultCodec<Member>>
constexpr FieldDecl optional(std::string_view key) {
  return {key, Presence::Optional, &detail::read_member<Member, C>};
}

// Tagged-union variant readers.
template <class U, class V>
bool read_variant_record(JsonSource& content, void* out) {
  V v{};
  if (!JsonCodec<V>::read(content, v)) return false;
  *static_cast<U*>(out) = std::move(v);
  return true;
}
// A variant without fields: its content is passed over; `out` becomes U(V{}).
template <class U, class V>
bool read_variant_unit(JsonSource& content, void* out) {
  if (!content.skip_value()) return false;
  *static_cast<U*>(out) = V{};
  return true;
}

// ---- reading ----

// Reads a T from `src` (a record, list, map, enumeration, scalar ...).
template <class T, class C = JsonCodec<T>>
bool read_json(JsonSource& src, T& out) {
  return C::read(src, out);
}

// The whole text must hold one value of T with only whitespace around it.
template <class T, class C = JsonCodec<T>>
std::expected<T, ReadError> read_json_text_error(std::string_view text) {
  JsonTextReader reader(text);
  T out{};
  if (!C::read(reader, out) || !reader.finish()) return std::unexpected(std::move(reader.error()));
  return out;
}
template <class T, class C = JsonCodec<T>>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto r = read_json_text_error<T, C>(text);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

// Reads a T from a parsed value; messages carry no position.
template <class T, class C = JsonCodec<T>>
std::expected<T, std::string> read_json_value(const Json& value) {
  JsonValueSource src(value);
  T out{};
  if (!C::read(src, out)) return std::unexpected(std::move(src.error().message));
  return out;
}
// The same for a value given up by the caller: texts and free JSON values are moved
// out of it instead of copied.
template <class T, class C = JsonCodec<T>>
std::expected<T, std::string> read_json_value(Json&& value) {
  JsonValueSource src = JsonValueSource::consuming(value);
  T out{};
  if (!C::read(src, out)) return std::unexpected(std::move(src.error().message));
  return out;
}

}  // namespace kx
