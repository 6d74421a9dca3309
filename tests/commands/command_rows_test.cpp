// The dispatcher's rows of the engine, explain, preview and vault commands hand
// their arguments to the bodies in the right order and pass the replies on.
#include <gtest/gtest.h>

#include <string>

#include "commands/commands_test_util.hpp"

namespace kx {
namespace command_rows_test {

// Each row goes through invoke_command, which hands the parsed arguments to the dispatcher and
// waits up to 60 s for the one reply. Several replies echo an argument, so a swapped or dropped
// one shows: with limit 1, two preview rows come back as one.
TEST(CommandRows, ArgumentsReachTheBodiesAndRepliesComeBack) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // A string literal here becomes a JSON string, not a parsed object. The explain and preview
    // replies are therefore compared as text, where key order and spacing count.
    Json reply;  // the success value or the error text
  };
  const Case cases[] = {
      {"engine_validate_plan", R"({"planJson": "{\"run_id\": \"r9\", \"lanes\": [], \"bridges\": []}"})",
       true, "Valid plan: run_id=r9, 0 lanes, 0 bridges"},
      {"engine_run", R"({"planJson": "5"})", false,
       "Invalid plan: invalid type: integer `5`, expected struct Plan at line 1 column 1"},
      {"stop_run", R"({"runId": "never-started"})", false,
       "run 'never-started' not found (already finished?)"},
      {"kxel_explain", R"({"exprJson": "{\"kind\": \"Literal\", \"value\": 1}", "inputsJson": "{}",
                           "variablesJson": null})",
       true, R"({"v":1,"c":[]})"},
      {"engine_preview_node",
       R"({"nodeType": "transform", "specJson": "{}", "rowsJson": "[{\"a\": 1}, {\"a\": 2}]",
                                  "limit": 1})",
       true, R"([{"a":1}])"},
      {"engine_preview_node", R"({"nodeType": "sink_db", "specJson": "{}", "rowsJson": "[]"})", false,
       "preview not supported for node 'sink_db'"},
      {"vault_import", R"({"seed": "@@", "passphrase": "p"})", false, "the seed is not valid base64"},
      {"engine_test_bus", R"({"eventCount": 0, "intervalMs": 0})", true,
       "Test bus started: 0 events every 0ms"},
  };
  for (const Case& c : cases) {
    // GoogleTest allows one stderr capture at a time, so it is closed before the ASSERT below can
    // leave the function.
    testing::internal::CaptureStderr();
    const CommandReply reply = invoke_command(c.command, Json::parse(c.args));
    testing::internal::GetCapturedStderr();
    // The checks below read the value or the error, and each exists only in its own state, so a
    // mismatch has to stop here.
    ASSERT_EQ(reply.has_value(), c.ok) << c.command << ": " << (reply ? reply->dump() : reply.error());
    if (c.ok)
      EXPECT_EQ(*reply, c.reply) << c.command;
    else
      EXPECT_EQ(reply.error(), c.reply.get<std::string>()) << c.command;
  }
}

}  // namespace
}  // namespace kx
