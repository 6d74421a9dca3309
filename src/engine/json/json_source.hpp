// JsonSource: a pull interface over one JSON value, read either from JSON text
// (JsonTextReader, one pass, errors with line and column) or from an already parsed
// kx::Json (JsonValueSource, errors without position). The record readers and every
// value-kind reader are written once against it.
// Also the reading error and the builders of the reading messages.
// A source is used by one thread at a time; the free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"

namespace kx {

// A reading failure. `line` is 0 when the error has no position (read from a value).
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}", or the message alone.
  std::string text() const;
};

// The type of the next value. Integers are Unsigned (0..2^64-1) or Negative
// (-2^63..-1); every other number is Float.
enum class JsonType : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;  // Kind::Unsigned
  std::int64_t i = 0;   // Kind::Negative
  double f = 0.0;       // Kind::Float
};

class JsonSource {
 public:
  virtual ~JsonSource() = default;

  // Every operation returns false on failure; error() then tells why, and the
  // source must not be used further.

  // The type of the next value, without consuming it.
  virtual bool peek(JsonType& type) = 0;
  // Consume the next value, which must be of the matching type (see peek).
  virtual bool take_null() = 0;
  virtual bool take_bool(bool& out) = 0;
  virtual bool take_number(JsonNumber& out) = 0;
  virtual bool take_string(std::string& out) = 0;
  // Any value as a JSON value; objects keep the first position and the last value of
  // a repeated key.
  virtual bool take_json(Json& out) = 0;
  // Any value held back as it stands (a repeated key is kept twice), for readers
  // that try several readings on one value; read it through JsonValueSource with
  // held_back set.
  virtual bool take_held_back(Json& out) = 0;
  // Pass over the next value. From text it must be well-formed; no nesting limit.
  virtual bool skip_value() = 0;
  // Fail with "invalid type: {}, expected {}" describing the next value. A scalar is
  // consumed first (so a malformed one reports its own error); a container is not.
  virtual bool fail_invalid_type(std::string_view expected) = 0;

  // Arrays: begin_array consumes the opening; next_element tells whether another
  // element follows (then read it); end_array consumes the end once next_element
  // said no. `size_hint` is the element count when known, else 0.
  virtual bool begin_array(std::size_t& size_hint) = 0;
  virtual bool next_element(bool& more) = 0;
  virtual bool end_array() = 0;
  // The end of an array read as a record of `fields` fields, all read: leftover
  // elements fail ("trailing comma" / "trailing characters" from text, "invalid
  // length" from a value).
  virtual bool end_record_array(std::size_t fields) = 0;

  // Objects: next_key gives the next key (valid until the next call on the source)
  // and then the entry's value must be read or skipped.
  virtual bool begin_object(std::size_t& size_hint) = 0;
  virtual bool next_key(bool& more, std::string_view& key) = 0;
  virtual bool end_object() = 0;

  // Enumerations: the variant's name, from a string (has_content false) or from an
  // object with one key (has_content true: the content is the next value, then
  // end_variant). From text any other JSON fails with "expected value"; from a value
  // an object of another size fails with "invalid value: map, expected map with a
  // single key", anything else with "invalid type: {}, expected string or map".
  virtual bool take_variant(std::string& name, bool& has_content) = 0;
  virtual bool end_variant() = 0;

  // The next value when the source holds it parsed (JsonValueSource), else null.
  // Not consumed.
  virtual const Json* peek_json() { return nullptr; }

  // Arrays and objects open now, counting those of the sources this one was made
  // from (held-back content).
  virtual std::size_t nesting() const { return 0; }

  // True for JSON text.
  virtual bool is_text() const = 0;
  // True for a value held back by take_held_back.
  virtual bool held_back() const { return false; }

  // Fail with `message` at the current position; returns false.
  bool fail(std::string message);
  // Fail with a record rule's message once a record's entries or elements are
  // over: from text the closing bracket, when it is next, counts as read.
  virtual bool fail_record(std::string message) { return fail(std::move(message)); }

  const ReadError& error() const { return error_; }
  ReadError& error() { return error_; }

 protected:
  // Fills the position of an error raised now (text sources only).
  virtual void locate(ReadError&) {}
  ReadError error_;
};

// Descriptions of a value found, as they fill the first placeholder of
// "invalid type: {}, expected {}" and "invalid value: {}, expected {}".
std::string describe_bool(bool value);           // boolean `true`
std::string describe_unsigned(std::uint64_t value);  // integer `300`
std::string describe_signed(std::int64_t value);     // integer `-1`
std::string describe_float(double value);        // floating point `1.5`
std::string describe_string(std::string_view value);  // string "a\"b"
std::string describe_number(const JsonNumber& n);
// Describes a whole JSON value ("null", ..., "sequence", "map").
std::string describe_json(const Json& value);
// Shortest text that reads back to the same double; "5.0", "1e16", "1e-7".
std::string float_text(double value);

// Message builders.
std::string msg_invalid_type(std::string_view found, std::string_view expected);
std::string msg_invalid_value(std::string_view found, std::string_view expected);
std::string msg_invalid_length(std::size_t length, std::string_view expected);
std::string msg_missing_field(std::string_view key);
std::string msg_duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`", or
// "unknown variant `x`, there are no variants".
std::string msg_unknown_variant(std::string_view name, std::span<const std::string_view> spellings);

}  // namespace kx
