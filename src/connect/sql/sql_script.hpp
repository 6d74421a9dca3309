// Cutting a Pre-SQL or Post-SQL text into statements. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Cuts at every ";" outside quotes ('...', "..."), comments (-- and /* */) and dollar
// quotes ($$...$$, $tag$...$tag$); each statement trimmed, empty ones dropped.
std::vector<std::string> split_sql_script(std::string_view text);

}  // namespace kx
