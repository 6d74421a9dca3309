// The reader of JSON data (files, documents in row fields, JSON lines), as opposed
// to the engine's own settings and plans (json_reader.hpp). It streams: text comes
// in pieces, and only the values a caller asks for are built, one at a time, so
// memory follows the largest value asked for, not the document.
//
// What it reads, as the whole-document readers and the JSON parser node agree:
// RFC 8259 text; integers as u64 or negative i64, other numbers as doubles (a
// literal beyond the double range reads as an infinity, one below it as 0, each
// value on its own); a \u escape of half a surrogate pair without its other half
// is refused; an object that repeats a key keeps its first position and its last
// value. Limits are checked while reading: one string (or number) longer than
// `max_value_bytes`, or containers nested deeper than `max_depth`, end the reading.
//
// Pure apart from the input it pulls; a call belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx {

// The next piece of UTF-8 text (empty at the end), or the error that ends the
// input (a read or decoding failure), passed on as a JsonDataFailure::Input.
using TextPieces = std::function<std::expected<std::string_view, std::string>()>;

// The settings that raise each limit are named in the limit's message.
struct DocumentLimits {
  std::uint64_t max_value_bytes = std::uint64_t{256} << 20;
  std::size_t max_depth = 1000;
  std::string value_setting = "maxValueMB";
  std::string depth_setting = "maxDepth";
};

// One step of a path from the document's root: an object member or a list index.
struct JsonPathStep {
  std::string member;
  std::uint64_t index = 0;
  bool is_index = false;
  friend bool operator==(const JsonPathStep&, const JsonPathStep&) = default;
};

// What is handed over of the value the path leads to: nothing (the document is
// only checked); the value; each element of a list (any other value itself); the
// first element of a list (none for an empty one; any other value itself).
enum class JsonTake : std::uint8_t { Nothing, Whole, Elements, FirstElement };

struct JsonDataQuery {
  std::vector<JsonPathStep> path;
  JsonTake take = JsonTake::Whole;
  DocumentLimits limits;
  // A value at the path that is JSON null counts as found and is not handed over
  // (a null element of a list still is).
  bool skip_null = false;
};

// Why a path led nowhere: the step's value was not an object, had no such member,
// was not a list, or was too short.
enum class JsonPathMiss : std::uint8_t { None, NotObject, NoMember, NotArray, IndexOutOfRange };

struct JsonDataRead {
  bool found = false;            // the path led to a value
  std::size_t missed_step = 0;   // not found: the first step that failed, and why
  JsonPathMiss miss = JsonPathMiss::None;
  bool stopped = false;          // the caller's sink asked to stop (the rest was not read)
};

enum class JsonDataFailure : std::uint8_t { Input, Syntax, Limit };

struct JsonDataError {
  JsonDataFailure kind = JsonDataFailure::Syntax;
  std::string message;
  // Where the reading stopped (Syntax and Limit): byte offset from 0, line and
  // column (bytes since the line's start) from 1.
  std::uint64_t byte = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // "{message} at line {line} column {column}" for Syntax and Limit; the message
  // alone for Input.
  std::string text() const;
};

// Reads one document from `input`, handing the values `query` asks for to `sink`
// in document order; a sink answering false stops the reading at once.
std::expected<JsonDataRead, JsonDataError> read_json_data(const TextPieces& input, const JsonDataQuery& query,
                                                          const std::function<bool(Json&&)>& sink);

// Elements read one member at a time, for records of flat fields: each element
// (as `query.take` picks them) that is an object reaches `begin`, then `member`
// for each of its members in order (the member's value built whole; a repeated key
// comes again), then `end`; any other element reaches `other` whole. A false answer
// of `end` or `other` stops the reading.
struct JsonMemberSink {
  std::function<void()> begin;
  std::function<void(std::string_view key, Json&& value)> member;
  std::function<bool()> end;
  std::function<bool(Json&&)> other;
};
std::expected<JsonDataRead, JsonDataError> read_json_members(const TextPieces& input, const JsonDataQuery& query,
                                                             const JsonMemberSink& sink);

// One whole text as one value.
std::expected<Json, JsonDataError> parse_json_data(std::string_view text, const DocumentLimits& limits = {});

// "a text value is longer than the limit of {} MB (raise it with the setting '{}')"
// and "the document nests deeper than the limit of {} levels (raise it with the
// setting '{}')": the limit messages, shared with the XML reader.
std::string value_limit_message(const DocumentLimits& limits);
std::string depth_limit_message(const DocumentLimits& limits);

}  // namespace kx
