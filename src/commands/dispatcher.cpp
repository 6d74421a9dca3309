#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "commands/broker_commands.hpp"
#include "commands/command_tasks.hpp"
#include "commands/connection_requests.hpp"
#include "commands/db_constraints.hpp"
#include "commands/db_query_commands.hpp"
#include "commands/db_requests.hpp"
#include "commands/db_stream.hpp"
#include "commands/db_transactions.hpp"
#include "commands/db_write_command.hpp"
#include "commands/db_xa_commands.hpp"
#include "commands/engine_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/ftp_commands.hpp"
#include "commands/http_test_commands.hpp"
#include "commands/kxel_explain.hpp"
#include "commands/ldap_test_command.hpp"
#include "commands/mail_command.hpp"
#include "commands/manual_commands.hpp"
#include "commands/messaging_requests.hpp"
#include "commands/lane_preview.hpp"
#include "commands/node_preview.hpp"
#include "commands/project_folder.hpp"
#include "commands/secret_commands.hpp"
#include "commands/shell_exec.hpp"
#include "commands/shell_requests.hpp"
#include "commands/ssh_commands.hpp"
#include "commands/studio_identity_commands.hpp"
#include "commands/vault_commands.hpp"
#include "commands/watchdog_command.hpp"
#include "commands/webhook_commands.hpp"

namespace kx {
namespace {

struct CommandCall {
  std::string_view name;
  const InvokePayload& payload;
  const AppHandle& app;
};

// The application handle: handed over by the shell, never read from the payload.
struct AppArg {};

template <class S>
struct ArgValue {
  using type = typename S::value_type;
};
template <>
struct ArgValue<AppArg> {
  using type = std::reference_wrapper<const AppHandle>;
};

template <class T>
std::expected<T, std::string> read_one(const CommandCall& call, Arg<T> arg) {
  return read_arg(call.payload, call.name, arg);
}
std::expected<std::reference_wrapper<const AppHandle>, std::string> read_one(const CommandCall& call, AppArg) {
  return std::cref(call.app);
}

// Reads the arguments in order (the first failure answers), then runs the body.
template <class Body, class... Specs>
CommandReply call_with(const CommandCall& call, Body&& body, Specs... specs) {
  const auto spec_list = std::make_tuple(specs...);
  std::tuple<std::optional<typename ArgValue<Specs>::type>...> values;
  std::string error;
  const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = read_one(call, std::get<I>(spec_list));
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*value));
      return true;
    }() && ...);
  }(std::index_sequence_for<Specs...>{});
  if (!read) return command_error(std::move(error));
  return std::apply([&](auto&... value) -> CommandReply { return body(std::move(*value)...); }, values);
}

using Text = Arg<std::string>;
using OptText = Arg<std::optional<std::string>>;
using U32 = Arg<std::uint32_t>;
using U64 = Arg<std::uint64_t>;
using OptU32 = Arg<std::optional<std::uint32_t>>;
using OptBool = Arg<std::optional<bool>>;
using TextMap = Arg<std::map<std::string, std::string>>;
using AnyJson = Arg<Json>;
template <class R>
using Req = Arg<R>;

using RowFn = CommandReply (*)(const CommandCall&);

struct CommandRow {
  CommandInfo info;
  RowFn run;
};

constexpr RunClass S = RunClass::Sync;
constexpr RunClass A = RunClass::Async;

#define KX_ROW(name, run_class, ...) \
  CommandRow { {name, run_class}, [](const CommandCall& c) -> CommandReply { return call_with(c, __VA_ARGS__); } }

const std::array kRows = {
    KX_ROW("engine_run", A, cmd::engine_run, Text{"planJson"}),
    KX_ROW("stop_run", A, cmd::stop_run, Text{"runId"}),
    KX_ROW("engine_poll_events", A, cmd::engine_poll_events, U64{"cursor"}),
    KX_ROW("engine_validate_plan", A, cmd::engine_validate_plan, Text{"planJson"}),
    KX_ROW("engine_test_bus", A, cmd::engine_test_bus, U32{"eventCount"}, U64{"intervalMs"}),
    KX_ROW("engine_ping", A, cmd::engine_ping, U64{"delayMs"}),
    KX_ROW("engine_ping_parallel", A, cmd::engine_ping_parallel, U32{"id"}, U64{"delayMs"}),
    KX_ROW("kxel_explain", A, cmd::kxel_explain, Text{"exprJson"}, Text{"inputsJson"},
           OptText{"variablesJson"}, OptText{"mainInput"}),
    KX_ROW("engine_preview_node", A, cmd::engine_preview_node, Text{"nodeType"}, Text{"specJson"},
           Text{"rowsJson"}, OptText{"variablesJson"}, OptU32{"limit"}),
    KX_ROW("engine_preview_lane", A, cmd::engine_preview_lane, Text{"planJson"}, Text{"nodeId"},
           OptText{"portsJson"}, OptText{"refusalsJson"}, OptU32{"limit"}, OptText{"runId"}),
    KX_ROW("secret_set", S, cmd::secret_set, Text{"name"}, Text{"value"}),
    KX_ROW("secret_has", S, cmd::secret_has, Text{"name"}),
    KX_ROW("secret_delete", S, cmd::secret_delete, Text{"name"}),
    KX_ROW("vault_status", S, cmd::vault_status),
    KX_ROW("vault_unlock", S, cmd::vault_unlock, Text{"passphrase"}),
    KX_ROW("vault_lock", S, cmd::vault_lock),
    KX_ROW("vault_generate", S, cmd::vault_generate, Text{"passphrase"}),
    KX_ROW("vault_import", S, cmd::vault_import, Text{"seed"}, Text{"passphrase"}),
    KX_ROW("studio_identity", S, cmd::studio_identity),
    KX_ROW("studio_identity_set_label", S, cmd::studio_identity_set_label, Text{"label"}),
    KX_ROW("artifact_seal", S, cmd::artifact_seal, AnyJson{"plan"}, AnyJson{"meta"}),
    KX_ROW("artifact_signing_identity", S, cmd::artifact_signing_identity),
    KX_ROW("artifact_variables_check", S, cmd::artifact_variables_check, AnyJson{"meta"}),
    KX_ROW("studio_set_project_file", S, cmd::studio_set_project_file, OptText{"path"}),
    KX_ROW("manuals_list", S, manuals_list, AppArg{}),
    KX_ROW("manual_open", S, manual_open, AppArg{}, Text{"id"}),
    KX_ROW("write_file", A, write_file, Text{"path"}, Text{"content"}),
    KX_ROW("read_file", A, read_file, Text{"path"}),
    KX_ROW("read_file_bytes", A, read_file_bytes, Text{"path"}),
    KX_ROW("write_file_bytes", A, write_file_bytes, Text{"path"}, Text{"contentBase64"}),
    KX_ROW("list_directory", A, list_directory, Text{"path"}),
    KX_ROW("get_app_data_dir", A, get_app_data_dir, AppArg{}),
    KX_ROW("get_memory_info", A, get_memory_info),
    KX_ROW("http_test", A, cmd::http_test, Req<HttpTestRequest>{"request"}),
    KX_ROW("http_node_test", A, cmd::http_node_test, Text{"specJson"}, OptText{"variablesJson"}),
    KX_ROW("github_test", A, cmd::github_test, Req<GithubConnection>{"connection"}),
    KX_ROW("ssh_test", A, cmd::ssh_test, Req<SshConnection>{"connection"}),
    KX_ROW("ssh_exec", A, cmd::ssh_exec, Req<SshExecRequest>{"request"}),
    KX_ROW("shell_exec", A, shell_exec, Req<ShellExecRequest>{"request"}),
    KX_ROW("watchdog_check", A, cmd::watchdog_check, Req<WatchdogCheckRequest>{"request"}),
    KX_ROW("webhook_server_start", A, cmd::webhook_server_start, Req<WebhookServerStartRequest>{"request"}),
    KX_ROW("webhook_server_stop", A, cmd::webhook_server_stop, Text{"resourceId"}),
    KX_ROW("webhook_subscribe", A, cmd::webhook_subscribe, Req<WebhookSubscribeRequest>{"request"}),
    KX_ROW("webhook_unsubscribe", A, cmd::webhook_unsubscribe, Text{"resourceId"}, Text{"nodeId"}),
    KX_ROW("webhook_pop", A, cmd::webhook_pop, Text{"resourceId"}, Text{"nodeId"}),
    KX_ROW("webhook_responder_start", A, cmd::webhook_responder_start, Req<WebhookResponderStartRequest>{"request"}),
    KX_ROW("webhook_responder_stop", A, cmd::webhook_responder_stop, Text{"nodeId"}),
    KX_ROW("webhook_responder_request_count", A, cmd::webhook_responder_request_count, Text{"nodeId"}),
    KX_ROW("webhook_responder_update_headers", A, cmd::webhook_responder_update_headers, Text{"nodeId"}, TextMap{"headers"}),
    KX_ROW("ftp_test", A, cmd::ftp_test, Req<FtpConnectionParams>{"connection"}),
    KX_ROW("ftp_list", A, cmd::ftp_list, Req<FtpConnectionParams>{"connection"}, Text{"remotePath"},
           OptText{"pattern"}, OptBool{"recursive"}),
    KX_ROW("ftp_read", A, cmd::ftp_read, Req<FtpConnectionParams>{"connection"}, Text{"remotePath"}),
    KX_ROW("ftp_write", A, cmd::ftp_write, Req<FtpConnectionParams>{"connection"}, Text{"remotePath"},
           Text{"content"}, OptBool{"createDirs"}, OptBool{"atomic"}),
    KX_ROW("ldap_test", A, cmd::ldap_test, Req<LdapConnection>{"connection"}),
    KX_ROW("stomp_publish", A, cmd::stomp_publish, Req<StompPublishRequest>{"request"}),
    KX_ROW("stomp_subscribe", A, cmd::stomp_subscribe, Req<StompSubscribeRequest>{"request"}),
    KX_ROW("mqtt_publish", A, cmd::mqtt_publish, Req<MqttPublishRequest>{"request"}),
    KX_ROW("mqtt_subscribe", A, cmd::mqtt_subscribe, Req<MqttSubscribeRequest>{"request"}),
    KX_ROW("mail_send", A, cmd::mail_send, Req<MailSendRequest>{"request"}),
    KX_ROW("db_query", A, cmd::db_query, Req<DbQueryRequest>{"request"}),
    KX_ROW("db_infer_schema", A, cmd::db_infer_schema, Req<DbQueryRequest>{"request"}),
    KX_ROW("db_list_constraints", A, cmd::db_list_constraints, Req<DbListConstraintsRequest>{"request"}),
    KX_ROW("db_write", A, cmd::db_write, Req<DbWriteRequest>{"request"}),
    KX_ROW("db_tx_begin", A, cmd::db_tx_begin, Req<DbTxBeginRequest>{"request"}),
    KX_ROW("db_tx_write", A, cmd::db_tx_write, Req<DbTxWriteRequest>{"request"}),
    KX_ROW("db_tx_commit", A, cmd::db_tx_commit, Req<DbTxFinishRequest>{"request"}),
    KX_ROW("db_tx_rollback", A, cmd::db_tx_rollback, Req<DbTxFinishRequest>{"request"}),
    KX_ROW("db_tx_xa_prepare", A, cmd::db_tx_xa_prepare, Req<DbTxXaPrepareRequest>{"request"}),
    KX_ROW("db_tx_xa_finish", A, cmd::db_tx_xa_finish, Req<DbTxXaFinishRequest>{"request"}),
    KX_ROW("db_query_stream", A, cmd::db_query_stream, AppArg{}, Req<DbStreamRequest>{"request"}),
};
#undef KX_ROW

const std::array<CommandInfo, kRows.size()> kInfos = [] {
  std::array<CommandInfo, kRows.size()> out{};
  for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].info;
  return out;
}();

const CommandRow* find_row(std::string_view name) {
  for (const CommandRow& row : kRows)
    if (row.info.name == name) return &row;
  return nullptr;
}

}  // namespace

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::span<const CommandInfo> command_table() { return kInfos; }

bool handle_invoke(Invocation invocation) {
  const CommandRow* row = find_row(invocation.command);
  if (row == nullptr) return false;
  static const AppHandle kNoApp{};
  // Every handled invocation gets exactly one reply, also when a body throws.
  auto run = [row](Invocation& inv) {
    const AppHandle& app = inv.app ? *inv.app : kNoApp;
    CommandReply reply = command_error("internal error");
    try {
      reply = row->run(CommandCall{inv.command, inv.payload, app});
    } catch (const std::exception& e) {
      reply = command_error(e.what());
    }
    if (inv.respond) inv.respond(std::move(reply));
  };
  if (row->info.run == RunClass::Sync) {
    run(invocation);
  } else {
    start_command_task([run, inv = std::move(invocation)]() mutable { run(inv); });
  }
  return true;
}

}  // namespace kx
