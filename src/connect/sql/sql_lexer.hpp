// The parts of a SQL text that a server's lexer tells apart before it parses: quoted
// texts and identifiers, comments, and the code between them, by the rules of each
// server (PostgreSQL: E'' strings with backslash escapes, dollar quotes, nested block
// comments, "--" anywhere; MySQL: backslash escapes in '' and "", `` identifiers, "#"
// comments, "-- " only before white space; SQLite: [] and `` identifiers; other
// servers reached through ODBC: the standard's quotes and comments).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kx {

enum class SqlSyntax : std::uint8_t { Standard, PostgreSql, MySql, Sqlite };

// "postgresql", "mysql", "sqlite"; any other dialect name reads as Standard.
SqlSyntax sql_syntax_of(std::string_view dialect);

enum class SqlTokenKind : std::uint8_t { Word, Quoted, Comment, Space, Other };

struct SqlToken {
  SqlTokenKind kind = SqlTokenKind::Other;
  std::size_t end = 0;  // exclusive
};

// The token that starts at `pos` (< text.size()): a word (letters, digits, "_", "$"
// where the server allows it, and any byte of a multi-byte character), a quoted
// text or identifier with its quotes (unterminated: to the end), a comment, a run
// of white space, or one other byte.
SqlToken sql_next_token(SqlSyntax syntax, std::string_view text, std::size_t pos);

}  // namespace kx
