#include "nodes/file/shell_placeholders.hpp"

#include <algorithm>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "nodes/file/shell_process.hpp"

namespace kx {
namespace {

using Quote = ShellQuote;
// What opened a context: each of these starts a fresh reading of quotes and words.
enum class Opened : unsigned char { Top, Parenthesis, Arithmetic, Backquote, Brace };
// Where a `case` stands: its subject word, "in", a pattern list, or the commands of a pattern.
enum class CaseStep : unsigned char { Subject, In, Pattern, Body };

struct HereDoc {
  std::string delimiter;
  bool expands = true;      // unquoted delimiter: "$" and "`" work in the body
  bool strip_tabs = false;  // "<<-": leading tabs of the closing line ignored
};

struct QuoteContext {
  Opened by = Opened::Top;
  Quote quote = Quote::None;
  int parentheses = 0;         // "(" open within this context
  bool word_start = true;      // the next unquoted character starts a word
  bool command_start = true;   // and that word stands where a command name stands
  std::string word;            // the word being read while it has no quotes or expansions
  bool word_plain = true;
  std::vector<CaseStep> cases;
  std::deque<HereDoc> here_docs;  // operators read, bodies not yet reached
  bool line_start = false;        // in a here-document body, at the start of a line
  bool nested = false;            // "` `": within an escaped "\\`" of a nested one
};

bool shell_blank(char c) { return c == ' ' || c == '\t'; }
bool shell_operator(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>'; }

// Reserved words after which another command name follows.
bool keeps_command_start(std::string_view word) {
  return word == "then" || word == "do" || word == "else" || word == "elif" || word == "if" || word == "while" ||
         word == "until" || word == "!" || word == "{";
}

class Tracker {
 public:
  Tracker(std::string_view command, const ShellPlaceholderFn& replace) : in_(command), replace_(replace) {
    out_.reserve(command.size() + 32);
  }

  std::expected<std::string, std::string> run() {
    while (i_ < in_.size() && error_.empty()) step();
    if (error_.empty() && in_body()) end_body_line();
    if (!error_.empty()) return std::unexpected(std::move(error_));
    return std::move(out_);
  }

 private:
  std::string_view in_;
  const ShellPlaceholderFn& replace_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<QuoteContext> stack_{QuoteContext{}};
  std::string error_;
  // A "$'...'" quote was read: bash and dash disagree on where it ends.
  bool ansi_c_quote_ = false;
  // A here-document line was read that bash takes for the end of its body and dash
  // does not (a joined line, or one inside "$( )" or "` `" within the body).
  bool shells_disagree_ = false;
  // The here-document body line being written (the shells read a body line by line
  // before anything inside it): where it starts in `out_`, and the placeholders
  // replaced in it.
  struct Placed {
    std::size_t begin = 0, end = 0;  // in `out_`
    std::string token;
  };
  std::size_t line_out_ = 0;
  std::vector<Placed> line_placed_;
  bool line_pending_ = false;  // a line break in a body was read: the next line starts

  QuoteContext& top() { return stack_.back(); }
  bool at(std::string_view s) const { return in_.substr(i_, s.size()) == s; }
  void copy(std::size_t n = 1) {
    n = std::min(n, in_.size() - i_);
    out_.append(in_.substr(i_, n));
    i_ += n;
  }

  void push(Opened by) {
    QuoteContext c;
    c.by = by;
    stack_.push_back(std::move(c));
  }
  // Back in the enclosing context, inside the word the substitution stands in.
  void pop() {
    stack_.pop_back();
    top().word_start = false;
    top().word_plain = false;
  }

  void step() {
    if (line_pending_) start_body_line();
    QuoteContext& c = top();
    if (c.quote == Quote::HereDoc && c.line_start) {
      here_doc_line_start();
      return;
    }
    if (in_[i_] == '\n' && in_body()) {
      end_body_line();
      if (!error_.empty()) return;
    }
    if (in_[i_] == '$' && placeholder()) return;
    switch (c.quote) {
      case Quote::Single: single_quoted(); return;
      case Quote::Double: double_quoted(); return;
      case Quote::HereDoc: here_doc_body(); return;
      case Quote::None: unquoted(); return;
    }
  }

  bool in_body() const {
    return std::ranges::any_of(stack_, [](const QuoteContext& c) { return c.quote == Quote::HereDoc; });
  }

  ShellSpot spot() const {
    const QuoteContext& c = stack_.back();
    ShellSpot s;
    s.quote = c.quote;
    if (c.quote == Quote::HereDoc) s.here_doc_expands = c.here_docs.front().expands;
    s.in_here_doc = in_body();
    s.shells_disagree = shells_disagree_;
    int backquotes = 0;
    for (const QuoteContext& context : stack_) {
      if (context.by != Opened::Backquote) continue;
      ++backquotes;
      if (context.nested) s.unquotable = true;
    }
    s.in_backquotes = backquotes > 0;
    if (backquotes > 1) s.unquotable = true;
    // Up to the nearest context that starts a fresh reading: bash reads words inside
    // "${ }" (array subscripts) and "$(( ))" again as arithmetic, which runs commands.
    for (std::size_t k = stack_.size() - 1; k > 0; --k) {
      const Opened by = stack_[k].by;
      if (by == Opened::Arithmetic || by == Opened::Brace) s.unquotable = true;
      else break;
    }
    if (ansi_c_quote_ || in_subscript(c)) s.unquotable = true;
    return s;
  }

  // The word so far is "name[" without its "]": an array subscript, arithmetic in bash.
  static bool in_subscript(const QuoteContext& c) {
    if (c.quote == Quote::HereDoc || c.word_start) return false;
    const std::string& w = c.word;
    const std::size_t open = w.find('[');
    if (open == std::string::npos || open == 0 || w.find(']', open) != std::string::npos) return false;
    for (std::size_t k = 0; k < open; ++k) {
      const char ch = w[k];
      const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
      if (!letter && !(k > 0 && ch >= '0' && ch <= '9')) return false;
    }
    return true;
  }

  // A placeholder at this "$", replaced; false when there is none.
  bool placeholder() {
    QuoteContext& c = top();
    auto found = replace_(in_.substr(i_), spot());
    if (!found) {
      error_ = std::move(found.error());
      return true;
    }
    if (found->length == 0) return false;
    if (in_body()) {
      const std::size_t begin = out_.size();
      line_placed_.push_back({begin, begin + found->text.size(), std::string(in_.substr(i_, found->length))});
    }
    i_ += found->length;
    out_ += found->text;
    c.word_start = false;
    c.word_plain = false;
    return true;
  }

  // The line of `text` from `from` as bash reads it in a body: with an expanding
  // body's backslash-newline pairs removed (a backslash escapes the next byte), up to
  // the first other line break; and where each of its bytes stands in `text`.
  struct BodyLine {
    std::string text;
    std::vector<std::size_t> at;
  };
  static BodyLine body_line(std::string_view text, std::size_t from, bool expands) {
    BodyLine line;
    for (std::size_t k = from; k < text.size() && text[k] != '\n'; ++k) {
      if (expands && text[k] == '\\' && k + 1 < text.size()) {
        if (text[k + 1] == '\n') {
          ++k;
          continue;
        }
        line.text += '\\';
        line.at.push_back(k++);
      }
      line.text += text[k];
      line.at.push_back(k);
    }
    return line;
  }

  static std::size_t leading_tabs(std::string_view line, bool strip_tabs) {
    std::size_t n = 0;
    if (strip_tabs)
      while (n < line.size() && line[n] == '\t') ++n;
    return n;
  }

  // The body line just written, with the placeholders replaced in it: it must not
  // read as the closing delimiter of a body it stands in, a "<<-" body must not strip
  // a value's leading tab, no byte of 0x80 or above may follow the start of the
  // delimiter at the start of the line (dash drops it), and in a body that expands
  // nothing inside "$( )" a value must not put a 0x01 byte before a 0x01 or 0x7f
  // (bash drops it).
  void end_body_line() {
    const std::vector<Placed> placed = std::move(line_placed_);
    line_placed_.clear();
    line_pending_ = true;
    if (placed.empty()) return;
    const std::string_view out(out_);
    bool in_command_substitution = false;
    for (const QuoteContext& c : stack_) {
      in_command_substitution = in_command_substitution || c.by == Opened::Parenthesis;
      if (c.quote != Quote::HereDoc) continue;
      if (in_command_substitution && !c.here_docs.front().expands && !escape_bytes_kept(out, placed)) return;
      const HereDoc& doc = c.here_docs.front();
      const BodyLine line = body_line(out, line_out_, doc.expands);
      const std::size_t tabs = leading_tabs(line.text, doc.strip_tabs);
      if (std::string_view(line.text).substr(tabs) == doc.delimiter) {
        error_ = fmt::format("the value of {} would end the here-document", placed.back().token);
        return;
      }
      for (const Placed& p : placed) {
        if (p.begin < p.end && tabs > 0 && line.at[tabs - 1] >= p.begin) {
          error_ = fmt::format("the value of {} starts with a tab, which a \"<<-\" here-document strips from the "
                               "start of its line", p.token);
          return;
        }
      }
      // dash compares the start of each line with the delimiter byte by byte and
      // loses a byte of 0x80 or above where the comparison stops.
      const std::string_view raw = out.substr(line_out_, out.find('\n', line_out_) - line_out_);
      const std::size_t start = leading_tabs(raw, doc.strip_tabs);
      std::size_t same = 0;
      while (start + same < raw.size() && same < doc.delimiter.size() && raw[start + same] == doc.delimiter[same])
        ++same;
      const std::size_t lost = line_out_ + start + same;
      if (same == 0 || start + same >= raw.size() || static_cast<unsigned char>(raw[start + same]) < 0x80) continue;
      for (const Placed& p : placed) {
        if (p.begin <= lost && p.end > line_out_ + start) {
          error_ = fmt::format("the value of {} puts a byte of 0x80 or above after the start of the here-document's "
                               "delimiter at the start of a line, where dash drops it", p.token);
          return;
        }
      }
    }
  }

  // bash reads a body that expands nothing inside "$( )" again, and a 0x01 byte there
  // escapes the next one: before a 0x01 or 0x7f it is dropped. False, with the error
  // set, when such a 0x01 comes from a value.
  bool escape_bytes_kept(std::string_view out, const std::vector<Placed>& placed) {
    const std::size_t end = std::min(out.find('\n', line_out_), out.size());
    for (std::size_t k = line_out_; k + 1 < end; ++k) {
      if (out[k] != '\x01' || (out[k + 1] != '\x01' && out[k + 1] != '\x7f')) continue;
      for (const Placed& p : placed) {
        if (p.begin <= k && k < p.end) {
          error_ = fmt::format("the value of {} puts a byte 0x01 before a byte 0x01 or 0x7f in a here-document inside "
                               "\"$( )\" that expands nothing, where bash drops it", p.token);
          return false;
        }
      }
      ++k;
    }
    return true;
  }

  // A body line starts: inside "$( )" or "` `" within a body, dash reads on where
  // bash ends the body at its delimiter line.
  void start_body_line() {
    line_pending_ = false;
    line_out_ = out_.size();
    line_placed_.clear();
    for (const QuoteContext& c : stack_) {
      if (c.quote != Quote::HereDoc || (&c == &stack_.back() && c.line_start)) continue;
      const HereDoc& doc = c.here_docs.front();
      const BodyLine line = body_line(in_, i_, doc.expands);
      if (std::string_view(line.text).substr(leading_tabs(line.text, doc.strip_tabs)) == doc.delimiter)
        shells_disagree_ = true;
    }
  }

  // "\`" within "` `" opens or closes a nested one.
  void escaped_backquote() {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->by != Opened::Backquote) continue;
      it->nested = !it->nested;
      return;
    }
  }

  void single_quoted() {
    if (in_[i_] == '\'') top().quote = Quote::None;
    copy();
  }

  // Substitutions open within double quotes and expanding here-document bodies.
  bool substitution() {
    if (at("$((")) {
      copy(3);
      push(Opened::Arithmetic);
      return true;
    }
    if (at("$(")) {
      copy(2);
      push(Opened::Parenthesis);
      return true;
    }
    if (at("${")) {
      copy(2);
      push(Opened::Brace);
      return true;
    }
    if (in_[i_] == '`') {
      copy();
      if (top().by == Opened::Backquote) pop();
      else push(Opened::Backquote);
      return true;
    }
    return false;
  }

  void double_quoted() {
    const char ch = in_[i_];
    if (ch == '\\') {
      if (at("\\`")) escaped_backquote();
      return copy(2);
    }
    if (ch == '"') {
      top().quote = Quote::None;
      return copy();
    }
    if (!substitution()) copy();
  }

  void here_doc_body() {
    QuoteContext& c = top();
    const char ch = in_[i_];
    if (c.here_docs.front().expands) {
      if (ch == '\\') return copy(2);
      if (substitution()) return;
    }
    if (ch == '\n') c.line_start = true;
    copy();
  }

  // A line of a here-document body: the closing delimiter ends it (and starts the
  // next pending body, if any). A line joined by backslash-newline that reads as
  // the delimiter ends the body in bash only: the body goes on as dash reads it.
  void here_doc_line_start() {
    QuoteContext& c = top();
    c.line_start = false;
    line_pending_ = false;
    const HereDoc& doc = c.here_docs.front();
    std::size_t end = in_.find('\n', i_);
    if (end == std::string_view::npos) end = in_.size();
    std::string_view line = in_.substr(i_, end - i_);
    line.remove_prefix(leading_tabs(line, doc.strip_tabs));
    if (line != doc.delimiter) {
      const BodyLine joined = body_line(in_, i_, doc.expands);
      if (std::string_view(joined.text).substr(leading_tabs(joined.text, doc.strip_tabs)) == doc.delimiter)
        shells_disagree_ = true;
      line_out_ = out_.size();
      line_placed_.clear();
      return;
    }
    copy(end - i_ + 1);
    line_pending_ = true;  // a line of an enclosing body, if any
    c.here_docs.pop_front();
    if (!c.here_docs.empty()) {
      c.line_start = true;
      return;
    }
    // Back after the new line that started the bodies: a command may start.
    c.quote = Quote::None;
    c.word.clear();
    c.word_plain = true;
    c.word_start = true;
    c.command_start = true;
  }

  // The end of a plain word: reserved words move `case` along and mark command names.
  void end_word() {
    QuoteContext& c = top();
    if (c.word_start) return;
    const std::string word = std::move(c.word);
    const bool plain = c.word_plain;
    c.word.clear();
    c.word_plain = true;
    c.word_start = true;
    const bool command = c.command_start;
    c.command_start = false;
    if (!c.cases.empty()) {
      CaseStep& step = c.cases.back();
      if (step == CaseStep::Subject) {
        step = CaseStep::In;
        return;
      }
      if (step == CaseStep::In) {
        if (plain && word == "in") step = CaseStep::Pattern;
        return;
      }
      if (step == CaseStep::Pattern) {
        if (plain && word == "esac") c.cases.pop_back();
        return;
      }
    }
    if (!plain || !command) return;
    if (word == "case") c.cases.push_back(CaseStep::Subject);
    else if (word == "esac" && !c.cases.empty()) c.cases.pop_back();
    else c.command_start = keeps_command_start(word);
  }

  void start_command() {
    end_word();
    top().command_start = true;
  }

  void comment() {
    // Inside "` `" the closing backquote ends the comment too.
    const bool in_backquote = top().by == Opened::Backquote;
    while (i_ < in_.size() && in_[i_] != '\n' && !(in_backquote && in_[i_] == '`')) copy();
  }

  // "<<" or "<<-" then its delimiter word, copied as written.
  void here_doc_operator() {
    HereDoc doc;
    copy(2);
    if (i_ < in_.size() && in_[i_] == '-') {
      doc.strip_tabs = true;
      copy();
    }
    while (i_ < in_.size() && shell_blank(in_[i_])) copy();
    while (i_ < in_.size()) {
      const char ch = in_[i_];
      if (shell_blank(ch) || ch == '\n' || shell_operator(ch)) break;
      if (ch == '\\' && i_ + 1 < in_.size()) {
        doc.expands = false;
        doc.delimiter += in_[i_ + 1];
        copy(2);
      } else if (ch == '\'' || ch == '"') {
        doc.expands = false;
        const std::size_t close = in_.find(ch, i_ + 1);
        const std::size_t end = close == std::string_view::npos ? in_.size() : close;
        doc.delimiter.append(in_.substr(i_ + 1, end - i_ - 1));
        copy(end - i_ + 1);
      } else {
        doc.delimiter += ch;
        copy();
      }
    }
    top().here_docs.push_back(std::move(doc));
  }

  void unquoted() {
    QuoteContext& c = top();
    const char ch = in_[i_];
    const bool plain_context = c.by != Opened::Brace && c.by != Opened::Arithmetic;
    if (ch == '#' && c.word_start && plain_context) return comment();
    if (c.by == Opened::Brace && ch == '}') {
      copy();
      return pop();
    }
    if (c.by == Opened::Arithmetic) {
      if (ch == '(') ++c.parentheses;
      if (ch == ')' && c.parentheses == 0 && at("))")) {
        copy(2);
        return pop();
      }
      if (ch == ')') --c.parentheses;
    }
    if (ch == '\\') {
      c.word_start = false;
      c.word_plain = false;
      if (at("\\`")) escaped_backquote();
      return copy(2);
    }
    if (ch == '\'' || ch == '"') {
      c.word_start = false;
      c.word_plain = false;
      c.quote = ch == '\'' ? Quote::Single : Quote::Double;
      return copy();
    }
    if (ch == '$' || ch == '`') {
      if (at("$'")) ansi_c_quote_ = true;
      c.word_start = false;
      c.word_plain = false;
      if (!substitution()) copy();
      return;
    }
    if (!plain_context) return copy();
    if (ch == '\n') {
      start_command();
      copy();
      if (!top().here_docs.empty()) {
        top().quote = Quote::HereDoc;
        top().line_start = true;
      }
      return;
    }
    if (shell_blank(ch)) {
      end_word();
      return copy();
    }
    if (!shell_operator(ch)) {
      c.word_start = false;
      c.word += ch;
      return copy();
    }
    end_word();
    CaseStep* step = c.cases.empty() ? nullptr : &c.cases.back();
    if (at("<<<")) {
      // bash's here-string: an ordinary word follows, no body.
      c.command_start = false;
      return copy(3);
    }
    if (at("<<")) return here_doc_operator();
    if (ch == ';' && at(";;")) {
      if (step && *step == CaseStep::Body) *step = CaseStep::Pattern;
      return copy(2);
    }
    if (ch == ';' && at(";&")) {
      if (step && *step == CaseStep::Body) *step = CaseStep::Pattern;
      return copy(2);
    }
    if (step && *step == CaseStep::Pattern) {
      // "(" may open a pattern; ")" ends the pattern list.
      if (ch == ')') {
        *step = CaseStep::Body;
        c.command_start = true;
      }
      return copy();
    }
    if (ch == ')' && c.by == Opened::Parenthesis && c.parentheses == 0) {
      copy();
      return pop();
    }
    if (at("((")) {
      // bash's arithmetic command (in sh, two subshells).
      copy(2);
      return push(Opened::Arithmetic);
    }
    if (ch == '(') ++c.parentheses;
    if (ch == ')') --c.parentheses;
    c.command_start = ch != ')' && ch != '<' && ch != '>';
    copy();
  }
};

}  // namespace

std::expected<std::string, std::string> place_shell_placeholders(std::string_view command,
                                                                 const ShellPlaceholderFn& replace) {
  return Tracker(command, replace).run();
}

std::expected<std::string, std::string> shell_value_at(std::string_view value, const ShellSpot& spot) {
  if (value.find('\0') != std::string_view::npos) return std::unexpected("holds a NUL byte, which a command cannot carry");
  if (spot.unquotable) {
    return std::unexpected(
        "stands inside \"$(( ))\", \"(( ))\", \"${ }\", an array subscript or nested \"` `\", or after a "
        "\"$'...'\" quote, where a value cannot be quoted");
  }
  if (spot.shells_disagree) {
    return std::unexpected(
        "stands after a here-document line that bash and dash end the body at differently, where a value cannot be "
        "quoted");
  }
  if ((spot.in_here_doc || spot.quote == ShellQuote::HereDoc) && value.find('\n') != std::string_view::npos)
    return std::unexpected("holds a line break, which cannot be placed in a here-document");
  std::string text;
  switch (spot.quote) {
    case ShellQuote::None: text = shell_single_quote(value); break;
    case ShellQuote::Single: text = "'" + shell_single_quote(value) + "'"; break;
    case ShellQuote::Double: text = "\"" + shell_single_quote(value) + "\""; break;
    case ShellQuote::HereDoc:
      for (char c : value) {
        if (spot.here_doc_expands && (c == '\\' || c == '$' || c == '`')) text += '\\';
        text += c;
      }
      break;
  }
  if (!spot.in_backquotes) return text;
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '$' || c == '`') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace kx
