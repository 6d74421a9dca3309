// The engine's JSON text reader: RFC 8259 in one pass, whitespace only space, tab,
// line feed and carriage return, at most 127 arrays or objects open at once, numbers
// held as u64, negative i64 or f64 (integer literals beyond 64 bits become floats).
// Errors carry the line (from 1) and the column (byte offset in the line, from 1):
// of the offending character, or of the last character read.
// A JsonTextReader is used by one thread at a time; parse_json is pure.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/json/json_source.hpp"

namespace kx {

// Arrays and objects that may be open at once while reading text.
inline constexpr int kJsonMaxDepth = 127;

// The whole text as one JSON value (whitespace around it allowed). An object that
// repeats a key keeps the first position and the last value.
std::expected<Json, std::string> parse_json(std::string_view text);
// The same, with the error's parts.
std::expected<Json, ReadError> parse_json_error(std::string_view text);

// A JsonSource over JSON text. The text must outlive the reader. After the value
// has been read, finish() checks that only whitespace follows.
class JsonTextReader final : public JsonSource {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  bool finish();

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
  bool is_text() const override { return true; }
  std::size_t nesting() const override { return static_cast<std::size_t>(depth_); }
  bool fail_record(std::string message) override;

  // Position of the byte at `index` counted as read (column = bytes up to it).
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;
  std::size_t offset() const { return pos_; }

 protected:
  void locate(ReadError& e) override;

 private:
  struct Frame {
    bool object = false;
    bool first = true;
  };
  bool ws_peek(char& c);         // skips whitespace; false at end (no error)
  bool value_start(char& c);     // pending colon, whitespace, EOF error
  bool fail_at_peek(std::string message);  // error at the next (unread) byte
  bool fail_here(std::string message);     // error at the last byte read
  bool parse_ident(std::string_view rest);
  bool parse_number(JsonNumber& out, bool convert = true);
  bool parse_string(std::string* out);
  bool parse_escape(std::string* out);
  bool parse_hex4(unsigned& out);
  bool parse_value(Json& out, bool keep_repeated);
  bool skip_iterative();
  bool open_container();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool pending_colon_ = false;
  std::vector<Frame> frames_;
  std::string key_;
  // The number last read by peek, so that taking it does not read it again.
  std::size_t num_start_ = std::string_view::npos;
  std::size_t num_end_ = 0;
  JsonNumber num_;
};

}  // namespace kx
