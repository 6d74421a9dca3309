#include "connect/sql/sql_lexer.hpp"

#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

bool sql_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool sql_word_char(SqlSyntax syntax, char c) {
  return sql_letter(c) || is_ascii_digit(c) || (c == '$' && syntax != SqlSyntax::Standard);
}

// A quoted section from the opening quote at `pos`: a doubled quote stands for one,
// and with `backslashes` a backslash takes the next byte with it.
std::size_t sql_quoted_end(std::string_view t, std::size_t pos, char close, bool backslashes) {
  for (std::size_t i = pos + 1; i < t.size(); ++i) {
    if (backslashes && t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] != close) continue;
    if (i + 1 < t.size() && t[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return t.size();
}

std::size_t sql_line_end(std::string_view t, std::size_t pos) {
  const auto nl = t.find('\n', pos);
  return nl == std::string_view::npos ? t.size() : nl;
}

std::size_t sql_block_comment_end(std::string_view t, std::size_t pos, bool nested) {
  int depth = 0;
  for (std::size_t i = pos; i + 1 < t.size(); ++i) {
    if (t[i] == '/' && t[i + 1] == '*' && (nested || depth == 0)) {
      ++depth;
      ++i;
    } else if (t[i] == '*' && t[i + 1] == '/') {
      if (--depth == 0) return i + 2;
      ++i;
    }
  }
  return t.size();
}

// "$tag$" (the tag a word without "$" that does not start with a digit) at `pos`:
// the end of the whole quoted body, or `pos` when no dollar quote starts there.
std::size_t sql_dollar_quote_end(std::string_view t, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i < t.size() && is_ascii_digit(t[i])) return pos;
  while (i < t.size() && (sql_letter(t[i]) || is_ascii_digit(t[i]))) ++i;
  if (i >= t.size() || t[i] != '$') return pos;
  const std::string_view tag = t.substr(pos, i - pos + 1);
  const auto close = t.find(tag, i + 1);
  return close == std::string_view::npos ? t.size() : close + tag.size();
}

}  // namespace

SqlSyntax sql_syntax_of(std::string_view dialect) {
  if (dialect == "postgresql") return SqlSyntax::PostgreSql;
  if (dialect == "mysql") return SqlSyntax::MySql;
  if (dialect == "sqlite") return SqlSyntax::Sqlite;
  return SqlSyntax::Standard;
}

SqlToken sql_next_token(SqlSyntax syntax, std::string_view t, std::size_t pos) {
  const char c = t[pos];
  const char next = pos + 1 < t.size() ? t[pos + 1] : '\0';
  const bool pg = syntax == SqlSyntax::PostgreSql;
  const bool my = syntax == SqlSyntax::MySql;
  const bool lite = syntax == SqlSyntax::Sqlite;
  if (is_space(c)) {
    std::size_t i = pos + 1;
    while (i < t.size() && is_space(t[i])) ++i;
    return {SqlTokenKind::Space, i};
  }
  if (c == '\'') return {SqlTokenKind::Quoted, sql_quoted_end(t, pos, '\'', my)};
  if (c == '"') return {SqlTokenKind::Quoted, sql_quoted_end(t, pos, '"', my)};
  if (c == '`' && (my || lite)) return {SqlTokenKind::Quoted, sql_quoted_end(t, pos, '`', false)};
  if (c == '[' && lite) {
    const auto close = t.find(']', pos + 1);
    return {SqlTokenKind::Quoted, close == std::string_view::npos ? t.size() : close + 1};
  }
  if (c == '-' && next == '-') {
    // MySQL starts a comment only where "--" is followed by white space or a control character.
    if (!my || pos + 2 >= t.size() || static_cast<unsigned char>(t[pos + 2]) <= ' ')
      return {SqlTokenKind::Comment, sql_line_end(t, pos)};
  }
  if (c == '#' && my) return {SqlTokenKind::Comment, sql_line_end(t, pos)};
  if (c == '/' && next == '*') return {SqlTokenKind::Comment, sql_block_comment_end(t, pos, pg)};
  if (c == '$' && pg) {
    if (const std::size_t end = sql_dollar_quote_end(t, pos); end != pos) return {SqlTokenKind::Quoted, end};
  }
  if (sql_word_char(syntax, c) && !(c == '$' && pg)) {
    // PostgreSQL's E'...' takes backslash escapes; U&'...' and U&"..." are plain.
    if (pg && (c == 'E' || c == 'e') && next == '\'') return {SqlTokenKind::Quoted, sql_quoted_end(t, pos + 1, '\'', true)};
    if (pg && (c == 'U' || c == 'u') && next == '&' && pos + 2 < t.size() && (t[pos + 2] == '\'' || t[pos + 2] == '"'))
      return {SqlTokenKind::Quoted, sql_quoted_end(t, pos + 2, t[pos + 2], false)};
    std::size_t i = pos + 1;
    while (i < t.size() && sql_word_char(syntax, t[i])) ++i;
    return {SqlTokenKind::Word, i};
  }
  return {SqlTokenKind::Other, pos + 1};
}

}  // namespace kx
