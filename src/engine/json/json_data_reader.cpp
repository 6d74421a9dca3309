/*
 * Reads a JSON document that arrives in pieces and builds just the values a path query asks for.
 * PieceStream feeds rapidjson's iterative reader, whose events drive PathHandler; the handler
 * follows the path, counts its way through skipped values and passes finished values to the
 * caller's sink. read_json ties these together for one call and turns the outcome into a result or
 * a positioned error. A sink that asks to stop ends the parse early, which counts as success. The
 * reader template's two specialisations must stand before read_json, which instantiates them.
 */
#include "engine/json/json_data_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <fmt/format.h>
#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

namespace kx {
namespace {

// Thrown by the reader's stack allocator when one string or number would pass the
// value limit; caught in read_json_data, never outside this file.
struct ValueTooLarge {};

// The parser's own stack holds the string or number being read (and, in iterative
// mode, a few bytes per open container). Its growth is capped at 1.5 times the
// value limit (it grows by half each time, so a value within the limit always fits)
// and a refused allocation throws std::bad_alloc instead of handing back null.
class CappedStack {
 public:
  static const bool kNeedFree = true;
  // With the default cap of 0 any non-empty request throws, so the reader must be given an
  // allocator built with the real cap.
  explicit CappedStack(std::uint64_t cap = 0) : cap_(cap) {}
  void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
  void* Realloc(void* old, std::size_t, std::size_t size) {
    // rapidjson expects null for a size of zero, while std::realloc's result for it depends on the
    // library.
    if (size == 0) {
      std::free(old);
      return nullptr;
    }
    // Thrown before std::realloc runs, so the old block is untouched and stays with rapidjson's
    // stack, which frees it on destruction. The same holds when realloc returns null.
    if (size > cap_) throw ValueTooLarge{};
    void* grown = std::realloc(old, size);
    if (grown == nullptr) throw std::bad_alloc();
    return grown;
  }
  static void Free(void* ptr) { std::free(ptr); }

 private:
  std::uint64_t cap_;
};

// A rapidjson input stream over the pieces of text. The end (and a failed input) is
// seen as '\0'; `nul_inside` tells a NUL byte of the text from the end.
class PieceStream {
 public:
  using Ch = char;
  explicit PieceStream(const TextPieces& input) : input_(input) {}

  // Refills when a byte is wanted and none is left, not when the last one is taken, so a piece
  // stays current until the parser needs the next.
  RAPIDJSON_FORCEINLINE Ch Peek() {
    if (RAPIDJSON_UNLIKELY(cur_ == end_) && !refill()) return '\0';
    return *cur_;
  }
  RAPIDJSON_FORCEINLINE Ch Take() {
    if (RAPIDJSON_UNLIKELY(cur_ == end_) && !refill()) return '\0';
    return *cur_++;
  }
  // The bytes of the current piece not read yet (the next piece when none is left;
  // empty at the end), and taking `n` of them.
  std::string_view rest() {
    if (cur_ == end_ && !refill()) return {};
    return std::string_view(cur_, static_cast<std::size_t>(end_ - cur_));
  }
  void skip(std::size_t n) { cur_ += n; }
  // base_ counts the bytes of finished pieces: with 100 bytes before this piece and 7 read from
  // it, the result is 107.
  std::size_t Tell() const { return static_cast<std::size_t>(base_ + static_cast<std::uint64_t>(cur_ - begin_)); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  // Line and column of byte `offset`, counting the line ends read so far.
  void locate(std::uint64_t offset, std::uint64_t& line, std::uint64_t& column) const {
    // Within the current piece the line ends are counted again up to the offset. Example: base_
    // 10, last_line_start_ 8, offset 12 and no line end between give column 12 - 8 + 1 = 5.
    // Columns count bytes, not characters.
    if (offset >= base_) {
      const auto upto = static_cast<std::size_t>(std::min<std::uint64_t>(offset - base_, end_ - begin_));
      std::uint64_t lines = lines_before_;
      std::uint64_t last = last_line_start_;
      for (std::size_t i = 0; i < upto; ++i) {
        if (begin_[i] == '\n') {
          ++lines;
          last = base_ + i + 1;
        }
      }
      line = lines + 1;
      column = offset - last + 1;
      return;
    }
    // The bytes of earlier pieces are gone and just the counters remain, so the offset is placed
    // on the line that was open when this piece began.
    line = lines_before_ + 1;
    column = offset >= last_line_start_ ? offset - last_line_start_ + 1 : 1;
  }

  // True once a \u escape may have been read: before, no string can hold half a
  // surrogate pair, and no string needs that check.
  bool escapes_seen() const { return escapes_seen_; }

  // True when the text has bytes left at the current place (a NUL byte was read
  // as the end).
  bool bytes_left() { return Peek() == '\0' && cur_ != end_; }
  const std::optional<std::string>& input_error() const { return input_error_; }

 private:
  [[gnu::noinline]] bool refill() {
    if (finished_) return false;
    const std::string_view done(begin_, static_cast<std::size_t>(end_ - begin_));
    // Line ends are counted before base_ moves, because last_line_start_ is derived from the old
    // base_.
    if (const auto last = done.rfind('\n'); last != std::string_view::npos) {
      lines_before_ += static_cast<std::uint64_t>(std::count(done.begin(), done.end(), '\n'));
      last_line_start_ = base_ + last + 1;
    }
    base_ += static_cast<std::uint64_t>(end_ - begin_);
    // No pointer to the old piece is kept across the call to input_. Left null at the end, they
    // make a later Peek come back here, where finished_ answers without asking input_ again.
    begin_ = cur_ = end_ = nullptr;
    while (true) {
      auto piece = input_();
      if (!piece) {
        input_error_ = std::move(piece.error());
        finished_ = true;
        return false;
      }
      if (piece->empty()) {
        finished_ = true;
        return false;
      }
      begin_ = cur_ = piece->data();
      end_ = begin_ + piece->size();
      if (!escapes_seen_) {
        const std::string_view text(*piece);
        // The escape may be split, with the backslash ending one piece and the u starting the
        // next. A false hit, such as an escaped backslash before a u, merely turns the extra check
        // on.
        escapes_seen_ = text.find("\\u") != std::string_view::npos || (ended_with_backslash_ && text.front() == 'u');
        ended_with_backslash_ = text.back() == '\\';
      }
      return true;
    }
  }

  const TextPieces& input_;
  const char* begin_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t base_ = 0;  // offset of begin_
  std::uint64_t lines_before_ = 0;
  std::uint64_t last_line_start_ = 0;
  bool finished_ = false;
  bool escapes_seen_ = false;
  bool ended_with_backslash_ = false;
  std::optional<std::string> input_error_;
};

// A number literal as the engine holds it.
Json number_value(std::string_view text) {
  // Without point or exponent the literal stays an integer when it fits: int64 with a minus sign,
  // uint64 without. 18446744073709551616 is one past uint64, so it falls through and becomes a
  // double; 1e2 is a double from the start. The text must not be empty, which ParseNumber ensures.
  const bool integral = text.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    if (text.front() == '-') {
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
      if (ec == std::errc{} && p == text.data() + text.size()) return Json(i);
    } else {
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), u);
      if (ec == std::errc{} && p == text.data() + text.size()) return Json(u);
    }
  }
  double d = 0.0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Past the range of a double: strtod's rounding (an infinity, or 0).
    const std::string copy(text);
    // 1e999 becomes infinity and 1e-999 becomes 0. The copy supplies the terminating NUL that
    // strtod needs.
    d = std::strtod(copy.c_str(), nullptr);
  }
  return Json(d);
}

// Half a surrogate pair written as UTF-8 (a low half escaped alone, which the
// parser lets through): the bytes ED A0..BF.
bool holds_surrogate(std::string_view text) {
  for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1)) {
    if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0) return true;
  }
  return false;
}

constexpr const char* kLoneSurrogate =
    "a \\u escape holds half of a surrogate pair without its other half (not a character)";

// The SAX handler: walks the path, builds the values asked for and hands them on.
class PathHandler {
 public:
  PathHandler(const JsonDataQuery& query, const std::function<bool(Json&&)>& sink, const PieceStream& stream,
              const JsonMemberSink* members = nullptr)
      : query_(query), sink_(sink), stream_(stream), members_(members) {}

  // An open container is in one of four states: skipped (skip_depth_), built (build_), streamed
  // member by member (in_members_) or followed (frames_). Key, scalar, open and close test them in
  // that order, so a change to one has to keep the others in step. An event that returns false
  // makes rapidjson stop with kParseErrorTermination.
  bool Null() { return scalar([] { return Json(nullptr); }); }
  bool Bool(bool b) { return scalar([b] { return Json(b); }); }
  bool Int(int) { return true; }
  bool Uint(unsigned) { return true; }
  bool Int64(std::int64_t) { return true; }
  bool Uint64(std::uint64_t) { return true; }
  bool Double(double) { return true; }
  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view text(str, length);
    // Runs before any skipping, so the size limit also holds for values the query does not want.
    if (!check_text(text)) return false;
    return scalar([text] { return number_value(text); });
  }
  bool String(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view text(str, length);
    if (!check_text(text)) return false;
    return scalar([text] { return Json(std::string(text)); });
  }
  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view key(str, length);
    if (!check_text(key)) return false;
    if (skip_depth_ > 0) return true;
    if (capturing()) {
      pending_key_.assign(key);
      return true;
    }
    if (in_members_ && depth_ == members_depth_) {
      member_key_.assign(key);
      return true;
    }
    Frame& top = frames_.back();
    if (top.kind != FrameKind::Path) return true;
    const JsonPathStep& step = query_.path[top.level];
    if (key == step.member) {
      // A second occurrence could not replace a value already handed to the sink, so it is
      // refused.
      if (top.member_seen) {
        return fail(fmt::format("the key '{}' appears twice in one object on the path to the values read; a "
                                "streamed read takes the first, the whole document the last",
                                step.member));
      }
      top.member_seen = true;
      top.pending = Role::OnPath;
    } else {
      top.pending = Role::Skip;
    }
    return true;
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  const JsonDataRead& result() const { return result_; }
  const std::optional<std::string>& failure() const { return failure_; }
  bool depth_exceeded() const { return depth_exceeded_; }
  bool sink_stopped() const { return result_.stopped; }

 private:
  enum class Role : std::uint8_t { OnPath, Target, Capture, Skip };
  enum class FrameKind : std::uint8_t { Path, TargetList };
  // One frame per open container on the path, plus the target list when its elements are wanted;
  // skipped and built containers have none.
  struct Frame {
    FrameKind kind = FrameKind::Path;
    std::size_t level = 0;  // Path: the frame is the value at path[0..level)
    bool is_object = false;
    bool member_seen = false;
    bool found = false;
    Role pending = Role::Skip;  // the next member's role (objects)
    std::uint64_t next_index = 0;
  };

  bool capturing() const { return !build_.empty(); }

  bool check_text(std::string_view text) {
    if (text.size() > query_.limits.max_value_bytes) {
      failure_ = value_limit_message(query_.limits);
      limit_ = true;
      return false;
    }
    if (stream_.escapes_seen() && holds_surrogate(text)) return fail(kLoneSurrogate);
    return true;
  }

  bool fail(std::string message) {
    failure_ = std::move(message);
    return false;
  }

  // The role of the value that starts now (not inside a skipped or built value).
  Role next_role() {
    // Called once per value, because it uses up the pending member role or advances the list
    // index. For the path a.b the root has frame level 0; the value of a gives 0 + 1, not yet the
    // path's size 2, so OnPath; the value of b gives 1 + 1 = 2, so Target.
    if (frames_.empty()) return query_.path.empty() ? Role::Target : Role::OnPath;
    Frame& top = frames_.back();
    if (top.kind == FrameKind::TargetList) {
      const std::uint64_t index = top.next_index++;
      if (query_.take == JsonTake::Elements) return Role::Capture;
      // Later elements are skipped but still parsed, so a syntax error in them is reported.
      if (query_.take == JsonTake::FirstElement && index == 0) return Role::Capture;
      return Role::Skip;
    }
    if (top.is_object) {
      const Role role = top.pending;
      top.pending = Role::Skip;
      if (role == Role::OnPath) return top.level + 1 == query_.path.size() ? Role::Target : Role::OnPath;
      return Role::Skip;
    }
    const JsonPathStep& step = query_.path[top.level];
    const std::uint64_t index = top.next_index++;
    if (index != step.index) return Role::Skip;
    top.found = true;
    return top.level + 1 == query_.path.size() ? Role::Target : Role::OnPath;
  }

  // The path level of a value in the role OnPath or Target.
  std::size_t value_level() const { return frames_.empty() ? 0 : frames_.back().level + 1; }

  void miss(std::size_t step, JsonPathMiss why) {
    if (result_.miss != JsonPathMiss::None || result_.found) return;
    result_.missed_step = step;
    result_.miss = why;
  }

  bool deliver(Json&& value) {
    if (query_.take == JsonTake::Nothing) return true;
    // False from the callback is a request to stop; result_.stopped lets read_json tell it from a
    // failure.
    if (!(members_ ? members_->other(std::move(value)) : sink_(std::move(value)))) {
      result_.stopped = true;
      return false;
    }
    return true;
  }

  void add_built(Json&& value) {
    Json& top = *build_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return;
    }
    // For a repeated key emplace returns the entry already there: {"a":1,"b":2,"a":3} becomes a 3,
    // then b 2.
    auto [it, inserted] = top.get_ref<Json::object_t&>().emplace(pending_key_, Json());
    it->second = std::move(value);
  }

  // A scalar value; `make` builds it only when it is kept.
  template <class Make>
  bool scalar(const Make& make) {
    if (skip_depth_ > 0) return true;
    if (!build_.empty()) {
      add_built(make());
      return true;
    }
    if (in_members_ && depth_ == members_depth_) {
      members_->member(member_key_, make());
      return true;
    }
    const std::size_t level = value_level();
    switch (next_role()) {
      case Role::Skip: return true;
      case Role::Capture: return deliver(make());
      case Role::Target: {
        // Set before the null test: a target that is null counts as found even when skip_null
        // keeps it from the sink.
        result_.found = true;
        Json value = make();
        if (query_.skip_null && value.is_null()) return true;
        return deliver(std::move(value));
      }
      case Role::OnPath:
        miss(level, query_.path[level].is_index ? JsonPathMiss::NotArray : JsonPathMiss::NotObject);
        return true;
    }
    return true;
  }

  bool open(bool is_object) {
    // Counts skipped containers too. With max_depth 2, the third bracket of [[[ is refused.
    if (++depth_ > query_.limits.max_depth) {
      depth_exceeded_ = true;
      failure_ = depth_limit_message(query_.limits);
      return false;
    }
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (!build_.empty()) {
      add_built(is_object ? Json::object() : Json::array());
      Json& added = *build_.back();
      // These pointers into parents stay valid: values are added to the innermost open container
      // alone, so a parent's storage does not move while a child is open. pending_key_ still holds
      // this child's key.
      build_.push_back(added.is_array() ? &added.back() : &added.get_ref<Json::object_t&>().find(pending_key_)->second);
      return true;
    }
    // depth_ already includes this container, hence the + 1; Key and scalar see a member at
    // members_depth_ itself.
    if (in_members_ && depth_ == members_depth_ + 1) {
      capture_is_member_ = true;
      return start_capture(is_object);
    }
    const std::size_t level = value_level();
    switch (next_role()) {
      case Role::Skip: ++skip_depth_; return true;
      case Role::Capture:
        // No frame is pushed for an element object that is streamed; close recognises its end by
        // members_depth_.
        if (members_ && is_object) {
          in_members_ = true;
          members_depth_ = depth_;
          members_->begin();
          return true;
        }
        return start_capture(is_object);
      case Role::Target:
        result_.found = true;
        if (query_.take == JsonTake::Nothing) {
          ++skip_depth_;
          return true;
        }
        // A list gets a frame so that its elements come through next_role one at a time. An object
        // under the same query is built whole.
        if (!is_object && query_.take != JsonTake::Whole) {
          frames_.push_back(Frame{FrameKind::TargetList, level, false});
          return true;
        }
        return start_capture(is_object);
      case Role::OnPath: {
        const JsonPathStep& step = query_.path[level];
        // Equal flags mean a mismatch: an index step at an object, or a member step at a list.
        if (step.is_index == is_object) {
          miss(level, step.is_index ? JsonPathMiss::NotArray : JsonPathMiss::NotObject);
          ++skip_depth_;
          return true;
        }
        frames_.push_back(Frame{FrameKind::Path, level, is_object});
        return true;
      }
    }
    return true;
  }

  bool start_capture(bool is_object) {
    built_ = is_object ? Json::object() : Json::array();
    build_.push_back(&built_);
    capture_depth_ = depth_;
    return true;
  }

  bool close() {
    // The depth before the decrement is that of the container now closing, the value
    // capture_depth_ and members_depth_ were given when it opened.
    const std::size_t closing_depth = depth_--;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (!build_.empty()) {
      build_.pop_back();
      if (!build_.empty() || closing_depth != capture_depth_) return true;
      if (capture_is_member_) {
        capture_is_member_ = false;
        members_->member(member_key_, std::move(built_));
        return true;
      }
      return deliver(std::move(built_));
    }
    if (in_members_ && closing_depth == members_depth_) {
      in_members_ = false;
      if (!members_->end()) {
        result_.stopped = true;
        return false;
      }
      return true;
    }
    // With the other three states ruled out, the top frame is the container now closing.
    Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.kind == FrameKind::Path) {
      const bool found = frame.is_object ? frame.member_seen : frame.found;
      if (!found) miss(frame.level, frame.is_object ? JsonPathMiss::NoMember : JsonPathMiss::IndexOutOfRange);
    }
    return true;
  }

  const JsonDataQuery& query_;
  const std::function<bool(Json&&)>& sink_;
  const PieceStream& stream_;
  const JsonMemberSink* members_;
  bool in_members_ = false;
  std::size_t members_depth_ = 0;
  std::string member_key_;
  bool capture_is_member_ = false;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  // Open containers inside a skipped value, that value included; 0 means nothing is being skipped.
  std::size_t skip_depth_ = 0;
  std::size_t capture_depth_ = 0;
  Json built_;
  // The chain from built_ to the innermost open container; empty when no value is being built.
  std::vector<Json*> build_;
  std::string pending_key_;
  JsonDataRead result_;
  std::optional<std::string> failure_;
  bool depth_exceeded_ = false;

 public:
  // Set by check_text so that read_json reports an oversized text as Limit rather than Syntax.
  bool limit_ = false;
};

// The iterative parser keeps its nesting state on CappedStack instead of the call stack, so the
// depth of a document does not turn into recursion.
constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, CappedStack>;

std::string syntax_message(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty: return "the document is empty";
    case rapidjson::kParseErrorDocumentRootNotSingular: return "unexpected text after the document's value";
    case rapidjson::kParseErrorValueInvalid: return "invalid value";
    case rapidjson::kParseErrorObjectMissName: return "expected a member name in quotes";
    case rapidjson::kParseErrorObjectMissColon: return "expected ':' after a member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket: return "expected ',' or '}' after an object member";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket: return "expected ',' or ']' after a list element";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: return "a \\u escape needs four hexadecimal digits";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: return kLoneSurrogate;
    case rapidjson::kParseErrorStringEscapeInvalid: return "invalid escape in a string";
    case rapidjson::kParseErrorStringMissQuotationMark: return "a string is not closed";
    case rapidjson::kParseErrorStringInvalidEncoding: return "invalid UTF-8 in a string";
    case rapidjson::kParseErrorNumberTooBig: return "number out of range";
    case rapidjson::kParseErrorNumberMissFraction: return "a number needs a digit after its decimal point";
    case rapidjson::kParseErrorNumberMissExponent: return "a number needs a digit in its exponent";
    default: return "not valid JSON";
  }
}

}  // namespace
}  // namespace kx

// Number literals are read here rather than by rapidjson, which refuses the whole
// document at a literal beyond the double range: the grammar of RFC 8259, the text
// handed on as a raw number (number_value converts it).
template <>
template <>
void kx::Reader::ParseNumber<kx::kFlags, kx::PieceStream, kx::PathHandler>(kx::PieceStream& is,
                                                                          kx::PathHandler& handler) {
  const std::size_t start = is.Tell();
  std::string text;
  auto digit = [&] { return is.Peek() >= '0' && is.Peek() <= '9'; };
  auto take_digits = [&] {
    while (digit()) text.push_back(is.Take());
  };
  if (is.Peek() == '-') text.push_back(is.Take());
  if (is.Peek() == '0') {
    // A leading 0 stands alone: in 012 the literal ends after the 0, and the parser then refuses
    // the 1 as unexpected text.
    text.push_back(is.Take());
  } else if (digit()) {
    take_digits();
  } else {
    RAPIDJSON_PARSE_ERROR(rapidjson::kParseErrorValueInvalid, is.Tell());
  }
  if (is.Peek() == '.') {
    text.push_back(is.Take());
    if (!digit()) RAPIDJSON_PARSE_ERROR(rapidjson::kParseErrorNumberMissFraction, is.Tell());
    take_digits();
  }
  if (is.Peek() == 'e' || is.Peek() == 'E') {
    text.push_back(is.Take());
    if (is.Peek() == '+' || is.Peek() == '-') text.push_back(is.Take());
    if (!digit()) RAPIDJSON_PARSE_ERROR(rapidjson::kParseErrorNumberMissExponent, is.Tell());
    take_digits();
  }
  if (!handler.RawNumber(text.data(), static_cast<rapidjson::SizeType>(text.size()), true)) {
    RAPIDJSON_PARSE_ERROR(rapidjson::kParseErrorTermination, start);
  }
}

// A string's plain bytes (up to a quote, a backslash or a control character) are
// copied a piece at a time rather than byte by byte through the stream.
template <>
template <>
void kx::Reader::ScanCopyUnescapedString<kx::PieceStream, kx::Reader::StackStream<char>>(
    kx::PieceStream& is, kx::Reader::StackStream<char>& os) {
  while (true) {
    const std::string_view rest = is.rest();
    // At the end the parser's own loop takes over and reports the unclosed string.
    if (rest.empty()) return;
    std::size_t n = 0;
    while (n < rest.size()) {
      const auto c = static_cast<unsigned char>(rest[n]);
      // These bytes stay in the stream for rapidjson's own loop, which ends the string, decodes
      // the escape or refuses the control character. From abc"def three bytes are copied and the
      // quote is left.
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++n;
    }
    if (n > 0) {
      std::memcpy(os.Push(static_cast<rapidjson::SizeType>(n)), rest.data(), n);
      is.skip(n);
    }
    // When n equals the piece's size the string may go on in the next piece, which rest() fetches.
    if (n < rest.size()) return;
  }
}

namespace kx {

std::string value_limit_message(const DocumentLimits& limits) {
  // The shift turns bytes into whole megabytes: 67108864 >> 20 is 64.
  return fmt::format("a text value is longer than the limit of {} MB (raise it with the setting '{}')",
                     limits.max_value_bytes >> 20, limits.value_setting);
}

std::string depth_limit_message(const DocumentLimits& limits) {
  return fmt::format("the document nests deeper than the limit of {} levels (raise it with the setting '{}')",
                     limits.max_depth, limits.depth_setting);
}

std::string JsonDataError::text() const {
  if (kind == JsonDataFailure::Input) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

std::expected<JsonDataRead, JsonDataError> read_json(const TextPieces& input, const JsonDataQuery& query,
                                                     const std::function<bool(Json&&)>& sink,
                                                     const JsonMemberSink* members) {
  PieceStream stream(input);
  PathHandler handler(query, sink, stream, members);
  // Room for one value within the limit, and the few bytes per open container.
  const std::uint64_t cap =
      std::min<std::uint64_t>(query.limits.max_value_bytes + query.limits.max_value_bytes / 2 + (1u << 16) +
                                  std::uint64_t{16} * query.limits.max_depth,
                              std::uint64_t{0xF0000000});
  // Declared before the reader, whose destructor frees through it. For a 16 MB limit and 100
  // levels the cap is 16777216 + 8388608 + 65536 + 1600 = 25232960 bytes.
  CappedStack allocator(cap);
  Reader reader(&allocator, 4096);
  rapidjson::ParseResult parsed;
  bool too_large = false;
  try {
    parsed = reader.Parse<kFlags>(stream, handler);
  } catch (const ValueTooLarge&) {
    too_large = true;
  }
  auto error_at = [&](JsonDataFailure kind, std::string message, std::uint64_t offset) {
    JsonDataError e{kind, std::move(message), offset, 0, 0};
    stream.locate(offset, e.line, e.column);
    return std::unexpected(std::move(e));
  };
  // Checked first, because the parser took the failed input for the end of the text and its own
  // verdict would be misleading.
  if (stream.input_error()) return std::unexpected(JsonDataError{JsonDataFailure::Input, *stream.input_error()});
  if (too_large) return error_at(JsonDataFailure::Limit, value_limit_message(query.limits), stream.Tell());
  if (parsed.IsError()) {
    if (parsed.Code() == rapidjson::kParseErrorTermination) {
      // The sink had enough: the result so far is returned and the rest of the document stays
      // unchecked.
      if (handler.sink_stopped()) return handler.result();
      const bool limit = handler.depth_exceeded() || handler.limit_;
      return error_at(limit ? JsonDataFailure::Limit : JsonDataFailure::Syntax, handler.failure().value_or("stopped"),
                      stream.Tell());
    }
    std::uint64_t offset = parsed.Offset();
    // A NUL byte is seen as the end; name it as what it is.
    if (stream.bytes_left()) return error_at(JsonDataFailure::Syntax, "a NUL byte in the document", stream.Tell());
    std::string message = syntax_message(parsed.Code());
    // An error at the very end of the text means truncation: for {"a":1 the parser stops at offset
    // 6 of 6. The + 1 admits an error reported one byte earlier. A document without any value
    // keeps its own message.
    if (stream.Peek() == '\0' && parsed.Code() != rapidjson::kParseErrorDocumentEmpty &&
        offset + 1 >= stream.Tell()) {
      message = "the document is truncated: it ends inside an open value";
    }
    return error_at(JsonDataFailure::Syntax, std::move(message), offset);
  }
  // The parser also succeeds when a NUL byte follows a complete value, having taken it for the
  // end.
  if (stream.bytes_left()) return error_at(JsonDataFailure::Syntax, "a NUL byte in the document", stream.Tell());
  return handler.result();
}

}  // namespace

std::expected<JsonDataRead, JsonDataError> read_json_data(const TextPieces& input, const JsonDataQuery& query,
                                                          const std::function<bool(Json&&)>& sink) {
  return read_json(input, query, sink, nullptr);
}

std::expected<JsonDataRead, JsonDataError> read_json_members(const TextPieces& input, const JsonDataQuery& query,
                                                             const JsonMemberSink& sink) {
  // Not called, since deliver prefers the member sink; it merely fills the reference PathHandler
  // holds.
  static const std::function<bool(Json&&)> unused = [](Json&&) { return true; };
  return read_json(input, query, unused, &sink);
}

std::expected<Json, JsonDataError> parse_json_data(std::string_view text, const DocumentLimits& limits) {
  bool given = false;
  TextPieces pieces = [&]() -> std::expected<std::string_view, std::string> {
    // The second call gives an empty piece, which PieceStream reads as the end. An empty text is
    // the end at once and gives the empty-document error.
    if (given) return std::string_view();
    given = true;
    return text;
  };
  // Starts as null, so a null document gives the same result whether or not the sink is called for
  // it.
  Json value;
  JsonDataQuery query{{}, JsonTake::Whole, limits};
  auto read = read_json_data(pieces, query, [&](Json&& v) {
    value = std::move(v);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return value;
}

}  // namespace kx
