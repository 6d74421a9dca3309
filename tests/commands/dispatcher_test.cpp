// The invoke dispatcher: every command name of the table is handled with its run
// class and reads its first argument before anything else; names outside the table
// are not handled; argument errors name the key and the command, first failure in
// table order wins.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include "commands/command_tasks.hpp"
#include "commands/dispatcher.hpp"
#include "commands_test_util.hpp"

namespace kx {
namespace dispatcher_test {

// Sends a payload by one of two ways and waits for the reply. `invoke_command` is given only the
// JSON object, so a payload marked as raw bytes needs an invocation built by hand.
CommandReply invoke(const std::string& name, InvokePayload payload = {}) {
  if (payload.raw_bytes) {
    // Shared between this function and the callback: a promise cannot be copied, and holding it
    // through a pointer keeps the callback copyable.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto reply = promise->get_future();
    Invocation inv{name, std::move(payload), nullptr,
                   [promise](CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(handle_invoke(std::move(inv)));
    // Blocks until the callback has run, on whichever thread that happens.
    return reply.get();
  }
  return invoke_command(name, std::move(payload.object));
}

// The false marks the payload as parsed JSON and not as raw bytes.
InvokePayload args(const char* json) {
  return InvokePayload{Json::parse(json), false};
}

// Key and command both appear twice. For `read_file` and "path" it reads: invalid args `path` for
// command `read_file`: command read_file missing required key path.
std::string missing(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

// One expected row of the command table. The rows are compared by position, so a new command needs
// its row here at the same place as in the dispatcher.
struct CommandEntry {
  const char* name;
  RunClass run;
  // The argument that is read first, not the only one: `write_file` also reads "content", but only
  // after "path".
  const char* first_key;  // "" when the command runs with an empty argument object
};

// The whole table, in its order.
const CommandEntry kTable[] = {
    {"engine_run", RunClass::Async, "planJson"},
    {"stop_run", RunClass::Async, "runId"},
    {"engine_poll_events", RunClass::Async, "cursor"},
    {"engine_validate_plan", RunClass::Async, "planJson"},
    {"engine_test_bus", RunClass::Async, "eventCount"},
    {"engine_ping", RunClass::Async, "delayMs"},
    {"engine_ping_parallel", RunClass::Async, "id"},
    {"kxel_explain", RunClass::Async, "exprJson"},
    {"engine_preview_node", RunClass::Async, "nodeType"},
    {"engine_preview_lane", RunClass::Async, "planJson"},
    {"secret_set", RunClass::Sync, "name"},
    {"secret_has", RunClass::Sync, "name"},
    {"secret_delete", RunClass::Sync, "name"},
    {"vault_status", RunClass::Sync, ""},
    {"vault_unlock", RunClass::Sync, "passphrase"},
    {"vault_lock", RunClass::Sync, ""},
    {"vault_generate", RunClass::Sync, "passphrase"},
    {"vault_import", RunClass::Sync, "seed"},
    {"studio_identity", RunClass::Sync, ""},
    {"studio_identity_set_label", RunClass::Sync, "label"},
    {"artifact_seal", RunClass::Sync, "plan"},
    {"artifact_signing_identity", RunClass::Sync, ""},
    {"artifact_variables_check", RunClass::Sync, "meta"},
    {"studio_set_project_file", RunClass::Sync, ""},
    {"manuals_list", RunClass::Sync, ""},
    {"manual_open", RunClass::Sync, "id"},
    {"write_file", RunClass::Async, "path"},
    {"read_file", RunClass::Async, "path"},
    {"read_file_bytes", RunClass::Async, "path"},
    {"write_file_bytes", RunClass::Async, "path"},
    {"list_directory", RunClass::Async, "path"},
    {"get_app_data_dir", RunClass::Async, ""},
    {"get_memory_info", RunClass::Async, ""},
    {"http_test", RunClass::Async, "request"},
    {"http_node_test", RunClass::Async, "specJson"},
    {"github_test", RunClass::Async, "connection"},
    {"ssh_test", RunClass::Async, "connection"},
    {"ssh_exec", RunClass::Async, "request"},
    {"shell_exec", RunClass::Async, "request"},
    {"watchdog_check", RunClass::Async, "request"},
    {"webhook_server_start", RunClass::Async, "request"},
    {"webhook_server_stop", RunClass::Async, "resourceId"},
    {"webhook_subscribe", RunClass::Async, "request"},
    {"webhook_unsubscribe", RunClass::Async, "resourceId"},
    {"webhook_pop", RunClass::Async, "resourceId"},
    {"webhook_responder_start", RunClass::Async, "request"},
    {"webhook_responder_stop", RunClass::Async, "nodeId"},
    {"webhook_responder_request_count", RunClass::Async, "nodeId"},
    {"webhook_responder_update_headers", RunClass::Async, "nodeId"},
    {"ftp_test", RunClass::Async, "connection"},
    {"ftp_list", RunClass::Async, "connection"},
    {"ftp_read", RunClass::Async, "connection"},
    {"ftp_write", RunClass::Async, "connection"},
    {"ldap_test", RunClass::Async, "connection"},
    {"stomp_publish", RunClass::Async, "request"},
    {"stomp_subscribe", RunClass::Async, "request"},
    {"mqtt_publish", RunClass::Async, "request"},
    {"mqtt_subscribe", RunClass::Async, "request"},
    {"mail_send", RunClass::Async, "request"},
    {"db_query", RunClass::Async, "request"},
    {"db_infer_schema", RunClass::Async, "request"},
    {"db_list_constraints", RunClass::Async, "request"},
    {"db_write", RunClass::Async, "request"},
    {"db_tx_begin", RunClass::Async, "request"},
    {"db_tx_write", RunClass::Async, "request"},
    {"db_tx_commit", RunClass::Async, "request"},
    {"db_tx_rollback", RunClass::Async, "request"},
    {"db_tx_xa_prepare", RunClass::Async, "request"},
    {"db_tx_xa_finish", RunClass::Async, "request"},
    {"db_query_stream", RunClass::Async, "request"},
};

TEST(Dispatcher, TableHoldsTheCommandsWithTheirRunClass) {
  const auto table = command_table();
  // Has to stop the test on a mismatch, because the loop uses the same index for both tables and
  // would run past the end of the shorter one.
  ASSERT_EQ(table.size(), std::size(kTable));
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, kTable[i].name);
    EXPECT_EQ(table[i].run, kTable[i].run) << kTable[i].name;
    names.insert(table[i].name);
  }
  // The set drops repeated names, so 70 here means 70 different commands. The number has to change
  // along with the table.
  EXPECT_EQ(names.size(), 70u);
}

TEST(Dispatcher, EveryCommandReadsItsFirstArgumentFirst) {
  for (const CommandEntry& row : kTable) {
    // Commands without a required first argument are left out: they would not fail on this payload
    // but really run.
    if (*row.first_key == '\0') continue;
    // Keys match case included, and "app" never comes from the payload.
    const CommandReply reply = invoke(row.name, args(R"({"Path": 1, "Request": {}, "app": 3})"));
    // "Path" and "Request" differ from the real keys only in case, and must count as absent. Since
    // the first argument is missing, no command gets as far as doing its work.
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error(), missing(row.name, row.first_key));
  }
}

TEST(Dispatcher, NamesOutsideTheTableAreNotHandled) {
  // A wrong capital, a known name with a letter added, a name without its prefix, an empty name
  // and one of 35 characters. The last is longer than any name in the table, where the longest has
  // 32.
  for (const char* name : {"Engine_run", "engine_runx", "ping", "", "engine_poll_events_and_more_than_32"}) {
    bool answered = false;
    Invocation inv{name, {}, nullptr, [&](CommandReply) { answered = true; }};
    // False means that the name was not taken, and then the callback must stay uncalled. Otherwise
    // a caller that answers for itself would reply twice.
    EXPECT_FALSE(handle_invoke(std::move(inv))) << name;
    EXPECT_FALSE(answered) << name;
  }
  // The text is produced separately from the dispatch and repeats the name exactly as it was sent.
  EXPECT_EQ(command_not_found_text("Engine_run"), "Command Engine_run not found");
}

TEST(Dispatcher, ArgumentErrorsNameKeyCommandAndCause) {
  // `payload` is the JSON text of the whole argument object, and `error` is the complete message,
  // prefix included.
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // A null "path" counts as present with the wrong type, not as missing. For the cursor, -1 is a
  // number outside the range and so an invalid value, while "5" is an invalid type. The FTP
  // connection may come as an array of 8: 7 elements are too few, and 9 are refused with a
  // different text. `db_tx_write` does not accept an array at all. Port 70000 exceeds 65535, the
  // largest u16.
  const Case cases[] = {
      {"read_file", R"({"path": null})",
       "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {"engine_poll_events", R"({"cursor": -1})",
       "invalid args `cursor` for command `engine_poll_events`: invalid value: integer `-1`, expected u64"},
      {"engine_poll_events", R"({"cursor": "5"})",
       "invalid args `cursor` for command `engine_poll_events`: invalid type: string \"5\", expected u64"},
      // The second argument is read only after the first succeeded.
      {"write_file", R"({"path": "x", "content": 7})",
       "invalid args `content` for command `write_file`: invalid type: integer `7`, expected a string"},
      {"ftp_test", R"({"connection": ["ftp", "h", 21, "u", null, null, null]})",
       "invalid args `connection` for command `ftp_test`: invalid length 7, expected struct "
       "FtpConnectionParams "
       "with 8 elements"},
      {"ftp_test", R"({"connection": ["ftp", "h", 21, "u", null, null, null, null, 1]})",
       "invalid args `connection` for command `ftp_test`: invalid length 9, expected fewer elements in "
       "array"},
      {"db_query", R"({"request": "select 1"})",
       "invalid args `request` for command `db_query`: invalid type: string \"select 1\", expected struct "
       "DbQueryRequest"},
      {"db_tx_write", R"({"request": []})",
       "invalid args `request` for command `db_tx_write`: invalid type: sequence, expected struct "
       "DbTxWriteRequest"},
      {"db_tx_write", R"({"request": {"txId": "t"}})",
       "invalid args `request` for command `db_tx_write`: missing field `connection`"},
      {"shell_exec", R"({"request": {"command": "true", "env": {"A": 1}}})",
       "invalid args `request` for command `shell_exec`: invalid type: integer `1`, expected a string"},
      {"ssh_test", R"({"connection": {"host": "h", "port": 70000}})",
       "invalid args `connection` for command `ssh_test`: invalid value: integer `70000`, expected u16"},
      {"webhook_responder_update_headers", R"({"nodeId": "n", "headers": {"a": true}})",
       "invalid args `headers` for command `webhook_responder_update_headers`: invalid type: boolean `true`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = invoke(c.command, args(c.payload));
    // Prints command and payload on failure, since several cases share a command.
    ASSERT_FALSE(reply) << c.command << " " << c.payload;
    EXPECT_EQ(reply.error(), c.error);
  }
}

TEST(Dispatcher, RawBytePayloadFailsTheFirstArgument) {
  // The flag alone selects the bytes path in `invoke`; the JSON beside it is null. The error
  // differs from that of a missing key, although "path" is absent here too.
  const CommandReply reply = invoke("read_file", InvokePayload{Json(), true});
  ASSERT_FALSE(reply);
  EXPECT_EQ(
      reply.error(),
      "invalid args `path` for command `read_file`: command read_file expected a value for key path but the "
      "IPC call used a bytes payload");
}

// For a command of the Sync class the reply arrives within the call to `handle_invoke`. This is
// why a plain bool is enough here, with no future and no waiting.
TEST(Dispatcher, SynchronousCommandsAnswerBeforeReturning) {
  bool answered = false;
  // The payload is empty, so the answer is an error about "name". The test looks only at when the
  // reply comes, not at what it says.
  Invocation inv{"secret_has", {}, nullptr, [&](CommandReply) { answered = true; }};
  ASSERT_TRUE(handle_invoke(std::move(inv)));
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace kx
