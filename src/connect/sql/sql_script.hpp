// Cutting a Pre-SQL or Post-SQL text into statements by the rules of the server it
// runs on. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connect/sql/sql_lexer.hpp"

namespace kx {

// Cuts at every ";" outside quoted texts, quoted identifiers and comments as the
// server's lexer reads them (SQLite: also not inside the body of CREATE TRIGGER);
// each statement trimmed, empty ones dropped.
std::vector<std::string> split_sql_script(std::string_view text, SqlSyntax syntax);

}  // namespace kx
