/*
 * Each row becomes a layout number, a value count and its values, each a kind byte followed by its
 * payload in the machine's own byte order. The layouts stay in the codec, so the bytes can be read
 * back only through a codec holding the same numbering. Decoding goes through Reader, whose
 * failure flag is checked before a value is accepted.
 */
#include "engine/rows/spilled_rows.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace kx {
namespace {

// Writes exactly sizeof(T) bytes, so where T is deduced from a field, take_value must name a type
// of the same width.
template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put<std::uint64_t>(out, text.size());
  out.append(text);
}

// A failed take returns a zero or empty value and sets `failed` for good, so a caller may take
// several fields and check once. `at` never passes bytes.size(), which keeps the subtractions in
// the bounds checks from wrapping.
struct Reader {
  std::string_view bytes;
  std::size_t at = 0;
  bool failed = false;

  template <class T>
  T take() {
    T v{};
    if (bytes.size() - at < sizeof(T)) {
      failed = true;
      return v;
    }
    std::memcpy(&v, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string take_text() {
    const auto size = take<std::uint64_t>();
    // Comparing `size` with what remains, instead of adding it to `at`, keeps a huge damaged
    // length from overflowing.
    if (failed || bytes.size() - at < size) {
      failed = true;
      return {};
    }
    std::string text(bytes.substr(at, size));
    at += size;
    return text;
  }
};

// None means an unknown kind or unparsable JSON. A short read can still yield a value, such as
// false for a cut-off Bool, so the caller must check in.failed as well.
std::optional<Value> take_value(Reader& in) {
  switch (static_cast<ValueKind>(in.take<std::uint8_t>())) {
    case ValueKind::Null: return Value(Null{});
    case ValueKind::Bool: return Value(in.take<std::uint8_t>() != 0);
    case ValueKind::Int: return Value(in.take<std::int64_t>());
    case ValueKind::Float: return Value(std::bit_cast<double>(in.take<std::uint64_t>()));
    case ValueKind::Decimal: {
      Decimal d;
      d.lo = in.take<std::uint64_t>();
      d.hi = in.take<std::uint32_t>();
      d.scale = in.take<std::uint8_t>();
      d.negative = in.take<std::uint8_t>() != 0;
      return Value(d);
    }
    case ValueKind::String: return Value(in.take_text());
    case ValueKind::Date: return Value(Date{in.take_text()});
    case ValueKind::DateTime: return Value(DateTime{in.take_text()});
    case ValueKind::Json: {
      Json json = Json::parse(in.take_text(), nullptr, false);
      if (json.is_discarded()) return std::nullopt;
      return Value(std::move(json));
    }
  }
  return std::nullopt;
}

}  // namespace

void SpilledRowCodec::encode(const std::vector<Row>& rows, std::string& out) {
  for (const Row& row : rows) {
    // `layouts_` holds a reference to each numbered layout, so its address cannot be reused by
    // another. References with separate counts to one layout share its number.
    auto [it, added] = numbers_.try_emplace(row.schema.get(), static_cast<std::uint32_t>(layouts_.size()));
    if (added) layouts_.push_back(row.schema);
    put<std::uint32_t>(out, it->second);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(row.values.size()));
    for (const Value& v : row.values) {
      // The variant's index is read back as a ValueKind, so both must keep the same order. Null
      // has no payload: a row of Null and the String "ab" takes 4 + 4 + 1 + (1 + 8 + 2) = 20
      // bytes.
      put<std::uint8_t>(out, static_cast<std::uint8_t>(v.index()));
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
              put<std::uint8_t>(out, x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              put(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
              put(out, std::bit_cast<std::uint64_t>(x));
            } else if constexpr (std::is_same_v<T, Decimal>) {
              put(out, x.lo);
              put(out, x.hi);
              put(out, x.scale);
              put<std::uint8_t>(out, x.negative ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::string>) {
              put_text(out, x);
            } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, DateTime>) {
              put_text(out, x.text);
            } else if constexpr (std::is_same_v<T, Json>) {
              put_text(out, x.dump());
            }
          },
          v);
    }
  }
}

// On an error, rows already decoded stay in `rows`; only the unfinished one is dropped.
std::expected<void, std::string> SpilledRowCodec::decode(std::string_view bytes, std::vector<Row>& rows) const {
  Reader in{bytes};
  while (in.at < bytes.size()) {
    const auto layout = in.take<std::uint32_t>();
    const auto count = in.take<std::uint32_t>();
    if (in.failed || layout >= layouts_.size()) return std::unexpected(std::string("spilled rows are damaged"));
    Row row;
    row.schema = layouts_[layout];
    row.values.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::optional<Value> v = take_value(in);
      if (!v || in.failed) return std::unexpected(std::string("spilled rows are damaged"));
      row.values.push_back(std::move(*v));
    }
    rows.push_back(std::move(row));
  }
  return {};
}

}  // namespace kx
