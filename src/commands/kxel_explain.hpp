// `kxel_explain`: the explanation tree of an expression on sample rows, as the
// designer shows it: every sub-expression with the value it produced.
// Pure apart from reading the process time zone data; any thread, any number at once.
#pragma once

#include <optional>
#include <string>

#include "commands/command_reply.hpp"

namespace kx::cmd {

// `expr_json`: one expression tree; `inputs_json`: an object of input name → row
// object, read in the tagged form ({"$kx_decimal": "<text>"} is an exact decimal, as
// the node previews read their rows); `variables_json`: an object of variables (absent or blank: none);
// `main_input`: handed to the scope unchanged. Answers the compact JSON text of
// {"v", "c"} as a JSON string. Errors, in this order: "invalid expression tree: {}",
// "invalid input rows: {}", "the row of \"{}\" is not a JSON object", "invalid variables: {}".
CommandReply kxel_explain(std::string expr_json, std::string inputs_json,
                          std::optional<std::string> variables_json, std::optional<std::string> main_input);

}  // namespace kx::cmd
