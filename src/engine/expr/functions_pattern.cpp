/*
 * Runs LIKE patterns and user regular expressions over argument text with RE2. A pattern is first
 * rewritten into RE2 syntax where needed, then fetched from the regex cache, and a null result
 * from there becomes Null for the caller. The last rewrite is remembered per thread, so repeated
 * calls with one pattern skip that work. Match results are views into the subject, which therefore
 * stays in a local variable until the output has been copied.
 */
#include "engine/expr/functions_pattern.hpp"

#include <re2/re2.h>

#include <string>
#include <vector>

#include "engine/expr/functions.hpp"
#include "engine/expr/regex_translate.hpp"
#include "engine/text/utf8.hpp"
#include "engine/values/regex_cache.hpp"

namespace kx {
namespace {

// The last rewrite made on this thread: rows usually repeat one pattern.
struct TranslationMemo {
  std::string source;
  std::string translated;
  // Tells an unused memo from one that holds the empty pattern.
  bool filled = false;
};

// The returned reference points into the memo and holds only until the next call with that memo.
// The memo is keyed by the source text alone, so each rewrite function needs a memo of its own.
const std::string& memo_translate(TranslationMemo& memo, std::string_view pattern, std::string (*rewrite)(std::string_view)) {
  if (!memo.filled || memo.source != pattern) {
    memo.source.assign(pattern);
    memo.translated = rewrite(pattern);
    memo.filled = true;
  }
  return memo.translated;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of the group called `name` ("1", "2", ... or a group name); empty when
// it did not take part or does not exist.
std::string_view group_text(const re2::RE2& re, std::string_view name, const std::vector<re2::StringPiece>& groups) {
  int index = -1;
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
    // At most nine digits always fit an int, so std::stoi cannot throw; a longer number names no
    // group and gives empty text.
    if (name.size() <= 9) index = std::stoi(std::string(name));
  } else {
    const auto& named = re.NamedCapturingGroups();
    if (auto it = named.find(std::string(name)); it != named.end()) index = it->second;
  }
  // RE2 leaves data() null for a group that took no part in the match.
  if (index < 0 || static_cast<std::size_t>(index) >= groups.size() || groups[index].data() == nullptr) return {};
  return {groups[index].data(), groups[index].size()};
}

// Copies the replacement and fills in "$1", "$name" and "${name}"; "$$" stands for one dollar
// sign. A '$' that starts none of these is kept as text.
void expand_replacement(const re2::RE2& re, std::string_view replacement, const std::vector<re2::StringPiece>& groups,
                        std::string& out) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      out += c;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out += '$';
      ++i;
      continue;
    }
    if (next == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      // Without a closing brace the '$' is literal, and the following turns of the loop copy the
      // rest.
      if (close == std::string_view::npos) {
        out += c;
        continue;
      }
      out += group_text(re, replacement.substr(i + 2, close - (i + 2)), groups);
      i = close;
      continue;
    }
    // The name runs as far as it can: "$1a" asks for a group called "1a", so group 1 followed by
    // an "a" must be written "${1}a".
    std::size_t end = i + 1;
    while (end < replacement.size() && is_name_char(replacement[end])) ++end;
    if (end == i + 1) {
      out += c;
      continue;
    }
    out += group_text(re, replacement.substr(i + 1, end - (i + 1)), groups);
    // The loop adds one, so this continues at the first character after the name.
    i = end - 1;
  }
}

}  // namespace

std::shared_ptr<const re2::RE2> compile_user_pattern(std::string_view pattern) {
  if (!pattern_needs_translation(pattern)) return cached_regex(pattern);
  thread_local TranslationMemo memo;
  return cached_regex(memo_translate(memo, pattern, translate_unicode_pattern));
}

Value fn_like(std::span<Value> args) {
  const Value* text = arg(args, 0);
  const Value* pattern = arg(args, 1);
  if (!text || !pattern || is_null(*text) || is_null(*pattern)) return Null{};
  thread_local TranslationMemo memo;
  const auto re = cached_regex(memo_translate(memo, arg_text(pattern), like_to_regex));
  if (!re) return Null{};
  const std::string subject = arg_text(text);
  // PartialMatch searches anywhere in the subject, so matching the whole text depends on anchors
  // in the rewritten pattern.
  return re2::RE2::PartialMatch(subject, *re);
}

// A null subject is searched as empty text here, whereas fn_like answers Null for it.
Value fn_regex_match(std::span<Value> args) {
  const auto re = compile_user_pattern(arg_text(arg(args, 1)));
  if (!re) return Null{};
  const std::string subject = arg_text(arg(args, 0));
  return re2::RE2::PartialMatch(subject, *re);
}

Value fn_regex_extract(std::span<Value> args) {
  const auto re = compile_user_pattern(arg_text(arg(args, 1)));
  if (!re) return Null{};
  const std::string subject = arg_text(arg(args, 0));
  const int wanted = re->NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece groups[2];
  if (!re->Match(subject, 0, subject.size(), re2::RE2::UNANCHORED, groups, wanted)) return Null{};
  // Group 1 is preferred if the pattern has one and it took part; otherwise the whole match is
  // returned. "(a)|b" on "b" gives "b".
  const re2::StringPiece& hit = wanted == 2 && groups[1].data() != nullptr ? groups[1] : groups[0];
  return std::string(hit.data(), hit.size());
}

Value fn_replace_regex(std::span<Value> args) {
  const auto re = compile_user_pattern(arg_text(arg(args, 1)));
  if (!re) return Null{};
  const std::string subject = arg_text(arg(args, 0));
  const std::string replacement = arg_text(arg(args, 2));
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re->NumberOfCapturingGroups()) + 1);
  const int ngroups = static_cast<int>(groups.size());
  std::string out;
  std::size_t copied = 0;      // bytes of the subject already written
  std::size_t search = 0;      // where the next search starts
  std::size_t last_end = std::string::npos;
  // Equality is allowed so that an empty match at the very end is found. The full subject is
  // passed with a start position, not a substring, so that ^ and \b still see what comes before.
  while (search <= subject.size() &&
         re->Match(subject, search, subject.size(), re2::RE2::UNANCHORED, groups.data(), ngroups)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - subject.data());
    const std::size_t end = start + groups[0].size();
    if (start == end && start == last_end) {
      // An empty match right after the previous match is not taken.
      if (start >= subject.size()) break;
      search = start + utf8_next(subject, start).length;
      continue;
    }
    out.append(subject, copied, start - copied);
    expand_replacement(*re, replacement, groups, out);
    copied = end;
    last_end = end;
    // An empty match would be found again at the same place, so the search steps over one whole
    // character. That character is not lost, as copied stays behind and a later append writes it.
    // Replacing "x*" by "-" in "axb" gives "-a-b-".
    if (start == end) {
      if (end >= subject.size()) break;
      search = end + utf8_next(subject, end).length;
    } else {
      search = end;
    }
  }
  out.append(subject, copied);
  return out;
}

}  // namespace kx
