/*
 * Walks the script with sql_next_token and cuts it where a semicolon comes back as a token of its
 * own, copying each trimmed piece into the result.
 */
#include "connect/sql/sql_script.hpp"

#include <sqlite3.h>

#include "engine/text/ascii_text.hpp"

namespace kx {

std::vector<std::string> split_sql_script(std::string_view text, SqlSyntax syntax) {
  std::vector<std::string> out;
  std::size_t start = 0;
  auto push = [&](std::size_t end) {
    auto piece = trim(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
  };
  for (std::size_t i = 0; i < text.size();) {
    const SqlToken token = sql_next_token(syntax, text, i);
    if (token.kind == SqlTokenKind::Other && text[i] == ';') {
      // SQLite's own test for a complete statement knows the ";" inside a trigger's body.
      const bool complete = syntax != SqlSyntax::Sqlite ||
                            sqlite3_complete(std::string(text.substr(start, i + 1 - start)).c_str()) != 0;
      // While SQLite calls the text incomplete, start stays put, so the piece grows on to a later
      // semicolon.
      if (complete) {
        push(i);
        start = i + 1;
      }
    }
    i = token.end;
  }
  push(text.size());
  return out;
}

}  // namespace kx
