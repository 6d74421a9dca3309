/*
 * Rows are packed into byte records held in chunks, one chunk list per set. A record is a layout
 * number, a value count, and for each value a kind byte with its payload; add measures the whole
 * record, takes room for it once and writes it. keep stores the row itself and puts only a mark
 * among the bytes, which preserves its place in the order. Schemas and Json values sit in arrays
 * shared by the sets, and records refer to them by index. unpack replays a set in order and
 * empties it.
 */
#include "engine/rows/packed_rows.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/rows/spent_rows.hpp"

namespace kx {
namespace {

constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kLargestChunk = 64 * 1024;

// Seven bits fit in a byte, so 127 takes one byte and 128 takes two. This must agree with
// put_varint, as add reserves room by it.
std::size_t varint_size(std::size_t n) {
  std::size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

// Low bits go first, and a set high bit says that more follow: 300 becomes 0xAC 0x02.
char* put_varint(char* at, std::size_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

// `at` must stand at the start of a number written by put_varint; the loop stops only at a byte
// below 0x80.
std::size_t get_varint(const char*& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

// Values lie at arbitrary offsets in a record, so they are copied with memcpy, not accessed
// through a possibly misaligned pointer.
template <class T>
char* put_raw(char* at, const T& x) {
  std::memcpy(at, &x, sizeof x);
  return at + sizeof x;
}

template <class T>
T get_raw(const char*& at) {
  T x;
  std::memcpy(&x, at, sizeof x);
  at += sizeof x;
  return x;
}

// lo, hi, scale and sign are written one by one without padding; add and unpack must keep this
// order and these widths.
constexpr std::size_t kDecimalBytes = 8 + 4 + 1 + 1;

// A row starts with its layout's position plus one; this mark instead says the row
// is the set's next kept one.
constexpr std::size_t kKeptRow = 0;

std::string_view text_of(const Value& v) {
  switch (value_kind(v)) {
    case ValueKind::String: return std::get<std::string>(v);
    case ValueKind::Date: return std::get<Date>(v).text;
    case ValueKind::DateTime: return std::get<DateTime>(v).text;
    default: return {};
  }
}

// Must equal the bytes add writes for the value, kind byte included. `json_at` is the index a Json
// value will get in json_, as the length of its varint depends on it.
std::size_t packed_size(const Value& v, std::size_t json_at) {
  switch (value_kind(v)) {
    case ValueKind::Null: return 1;
    case ValueKind::Bool: return 2;
    case ValueKind::Int:
    case ValueKind::Float: return 9;
    case ValueKind::Decimal: return 1 + kDecimalBytes;
    case ValueKind::String:
    case ValueKind::Date:
    case ValueKind::DateTime: {
      const std::size_t n = text_of(v).size();
      return 1 + varint_size(n) + n;
    }
    case ValueKind::Json: return 1 + varint_size(json_at);
  }
  return 1;
}

// The text into `v`, in the room of the text it holds when it already is of that kind.
template <class Kind>
void set_text(Value& v, const char* at, std::size_t n) {
  if constexpr (std::is_same_v<Kind, std::string>) {
    if (auto* s = std::get_if<std::string>(&v)) s->assign(at, n);
    else v.emplace<std::string>(at, n);
  } else {
    if (auto* d = std::get_if<Kind>(&v)) d->text.assign(at, n);
    else v.emplace<Kind>(Kind{std::string(at, n)});
  }
}

}  // namespace

char* PackedRowSets::room_for(Set& set, std::size_t bytes) {
  // A record is never split between chunks, so unpack can read it with one pointer. Chunk sizes
  // start at 256 and double up to 64 KiB, but a larger record gets a chunk of its own size: 1000
  // bytes after a 256-byte chunk take 1000, not 512.
  if (static_cast<std::size_t>(set.end - set.at) < bytes) {
    const std::size_t last = set.chunks.empty() ? 0 : set.chunks.back().capacity;
    // The fill level is noted on leaving a chunk, so that unpack does not read the unused tail as
    // records.
    if (!set.chunks.empty()) set.chunks.back().used = static_cast<std::size_t>(set.at - set.chunks.back().bytes.get());
    const std::size_t capacity = std::max(last == 0 ? kFirstChunk : std::min(last * 2, kLargestChunk), bytes);
    set.chunks.push_back(Chunk{std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
    set.at = set.chunks.back().bytes.get();
    set.end = set.at + capacity;
  }
  char* at = set.at;
  set.at += bytes;
  return at;
}

std::size_t PackedRowSets::layout_of(const SchemaRef& schema) {
  // Trying the last match first spares the search while consecutive rows share a schema.
  if (last_layout_ < layouts_.size() && layouts_[last_layout_] == schema) return last_layout_;
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    if (layouts_[i] == schema) return last_layout_ = i;
  }
  layouts_.push_back(schema);
  return last_layout_ = layouts_.size() - 1;
}

PackedRowSets::Set& PackedRowSets::set_numbered(std::size_t set) {
  // A new set may only take the next free number; a higher one would index past the end.
  if (set == sets_.size()) sets_.emplace_back();
  return sets_[set];
}

void PackedRowSets::keep(std::size_t set_number, Row&& row) {
  Set& set = set_numbered(set_number);
  // The mark is one byte, and the n-th mark in the bytes belongs to the n-th entry of kept.
  put_varint(room_for(set, 1), kKeptRow);
  set.kept.push_back(std::move(row));
  ++set.rows;
}

void PackedRowSets::add(std::size_t set_number, Row& row) {
  Set& set = set_numbered(set_number);
  // Shifted by one because 0 is the mark of a kept row.
  const std::size_t layout = layout_of(row.schema) + 1;
  std::size_t bytes = varint_size(layout) + varint_size(row.values.size());
  // Runs ahead as json_ will grow in the writing loop: with 127 entries, two Json values get
  // indexes 127 and 128, of one and two bytes.
  std::size_t json_at = json_.size();
  for (const Value& v : row.values) {
    bytes += packed_size(v, json_at);
    if (value_kind(v) == ValueKind::Json) ++json_at;
  }
  // The size must be exact: too little would let the writes overrun the room, too much would leave
  // bytes that unpack takes for a record.
  char* at = put_varint(put_varint(room_for(set, bytes), layout), row.values.size());
  for (Value& v : row.values) {
    const ValueKind kind = value_kind(v);
    *at++ = static_cast<char>(kind);
    switch (kind) {
      case ValueKind::Null: break;
      case ValueKind::Bool: *at++ = std::get<bool>(v) ? 1 : 0; break;
      case ValueKind::Int: at = put_raw(at, std::get<std::int64_t>(v)); break;
      case ValueKind::Float: at = put_raw(at, std::get<double>(v)); break;
      case ValueKind::Decimal: {
        const Decimal& d = std::get<Decimal>(v);
        at = put_raw(at, d.lo);
        at = put_raw(at, d.hi);
        *at++ = static_cast<char>(d.scale);
        *at++ = d.negative ? 1 : 0;
        break;
      }
      case ValueKind::String:
      case ValueKind::Date:
      case ValueKind::DateTime: {
        const std::string_view text = text_of(v);
        at = put_varint(at, text.size());
        // An empty view may have a null pointer, which memcpy must not be given.
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
        break;
      }
      case ValueKind::Json:
        at = put_varint(at, json_.size());
        // The Json value is moved out of the caller's row, while the other values are copied.
        json_.push_back(std::move(std::get<Json>(v)));
        break;
    }
  }
  ++set.rows;
}

void PackedRowSets::unpack(std::size_t set_number, std::vector<Row>& out, std::vector<Row>& stash,
                           std::size_t extra_columns) {
  Set& set = sets_[set_number];
  out.reserve(out.size() + set.rows);
  // room_for notes the fill level only when it opens the next chunk, so the last one is still to
  // be noted.
  if (!set.chunks.empty()) set.chunks.back().used = static_cast<std::size_t>(set.at - set.chunks.back().bytes.get());
  std::size_t next_kept = 0;
  for (Chunk& chunk : set.chunks) {
    const char* at = chunk.bytes.get();
    const char* const end = at + chunk.used;
    while (at < end) {
      const std::size_t layout = get_varint(at);
      // A kept row brings its own schema and values, and nothing follows its mark.
      if (layout == kKeptRow) {
        Row& row = out.emplace_back(std::move(set.kept[next_kept++]));
        row.values.reserve(row.values.size() + extra_columns);
        continue;
      }
      Row& row = out.emplace_back();
      reuse_spent_row(row, stash);
      row.schema = layouts_[layout - 1];
      const std::size_t count = get_varint(at);
      // Reserving first lets the caller append extra_columns values without a reallocation.
      row.values.reserve(count + extra_columns);
      row.values.resize(count);
      // Each value is overwritten, whatever the row held before; a text of the same kind keeps its
      // buffer through set_text.
      for (Value& v : row.values) {
        const auto kind = static_cast<ValueKind>(*at++);
        switch (kind) {
          case ValueKind::Null: v = Null{}; break;
          case ValueKind::Bool: v = *at++ != 0; break;
          case ValueKind::Int: v = get_raw<std::int64_t>(at); break;
          case ValueKind::Float: v = get_raw<double>(at); break;
          case ValueKind::Decimal: {
            Decimal d;
            d.lo = get_raw<std::uint64_t>(at);
            d.hi = get_raw<std::uint32_t>(at);
            d.scale = static_cast<std::uint8_t>(*at++);
            d.negative = *at++ != 0;
            v = d;
            break;
          }
          case ValueKind::String:
          case ValueKind::Date:
          case ValueKind::DateTime: {
            const std::size_t n = get_varint(at);
            if (kind == ValueKind::String) set_text<std::string>(v, at, n);
            else if (kind == ValueKind::Date) set_text<Date>(v, at, n);
            else set_text<DateTime>(v, at, n);
            at += n;
            break;
          }
          // The emptied entry stays in json_, because records of other sets refer to later entries
          // by index.
          case ValueKind::Json: v = std::move(json_[get_varint(at)]); break;
        }
      }
    }
    // Frees the chunk as soon as it is read, so packed bytes and unpacked rows do not all exist at
    // once.
    chunk = Chunk{};
  }
  // Without this, set.at and set.end would still point into the chunk freed last.
  set = Set{};
}

}  // namespace kx
