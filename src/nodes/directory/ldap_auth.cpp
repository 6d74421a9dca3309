#include "nodes/directory/ldap_auth.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/ldap/ldap_connect.hpp"
#include "connect/ldap/ldap_filter_escape.hpp"
#include "connect/ldap/ldap_search.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/directory/ldap_settings.hpp"

namespace kx {
namespace {

constexpr int kInvalidCredentials = 49;

struct LdapAuthSettings {
  std::string username_field;
  std::string password_field;
  std::string login_attribute;
  std::string base_dn;
  std::string user_filter;
  std::string require_group;
  std::vector<std::string> return_attributes;
};

std::string field_text(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  return v == nullptr ? std::string() : value_to_text(*v);
}

std::vector<std::string> search_attributes(const LdapAuthSettings& s) {
  std::vector<std::string> attrs = s.return_attributes;
  if (!s.require_group.empty()) {
    bool listed = false;
    for (const std::string& a : attrs) listed = listed || ascii_iequals(a, "memberOf");
    if (!listed) attrs.emplace_back("memberOf");
  }
  if (attrs.empty()) attrs.emplace_back("cn");
  return attrs;
}

// The entry the row authenticates as, or the reason it does not.
std::expected<LdapEntry, std::string> authenticate(LDAP* service, const LdapConnection& connection,
                                                   const LdapAuthSettings& s,
                                                   const std::vector<std::string>& attributes,
                                                   const std::string& user, const std::string& password,
                                                   const std::stop_token& stop) {
  if (user.empty() || password.empty())
    return std::unexpected(std::string("missing credentials (empty username or password)"));
  const std::string login = fmt::format("({}={})", s.login_attribute, ldap_filter_escape(user));
  const std::string filter = s.user_filter.empty() ? login : fmt::format("(&{}{})", login, s.user_filter);
  auto found =
      ldap_search_all(service, LdapSearchRequest{s.base_dn, LdapScope::subtree, filter, attributes}, stop);
  if (!found) {
    if (found.error().kind == LdapSearchError::Kind::result)
      return std::unexpected(fmt::format("search rejected: {}", found.error().text));
    return std::unexpected(fmt::format("search failed: {}", found.error().text));
  }
  if (found->empty()) return std::unexpected(std::string("user not found"));
  if (found->size() > 1) return std::unexpected(std::string("multiple entries match (ambiguous)"));
  LdapEntry entry = std::move(found->front());

  LdapConnection as_user = connection;
  as_user.bind_dn = entry.dn;
  as_user.password = password;
  auto bound = ldap_connect(as_user, stop);
  if (!bound) {
    if (bound.error().bind_result == kInvalidCredentials) return std::unexpected(std::string("invalid password"));
    return std::unexpected(fmt::format("user bind failed: {}", bound.error().text));
  }
  ldap_unbind(std::move(*bound));

  if (!s.require_group.empty()) {
    bool member = false;
    for (const std::string& group : ldap_entry_values(entry, "memberOf"))
      member = member || ascii_iequals(group, s.require_group);
    if (!member) return std::unexpected(std::string("does not belong to the required group"));
  }
  return entry;
}

}  // namespace

NodeOutcome run_ldap_auth(const NodeContext& ctx, RowReceiver input, OutputPorts outputs) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("ldap_auth {}: {}", node_id, spec.error()));
  auto fail = [&](std::string_view text) {
    return std::unexpected(publish_failure(ctx, fmt::format("ldap_auth {}: {}", node_id, text)));
  };
  const LdapConnection connection = ldap_node_connection(*spec);
  LdapAuthSettings s;
  s.username_field = get_prop_str(*spec, "usernameField", "username");
  s.password_field = get_prop_str(*spec, "passwordField", "password");
  s.login_attribute = get_prop_str(*spec, "loginAttribute", "uid");
  s.base_dn = connection.base_dn;  // the node's own baseDN already wins in the connection
  s.user_filter = get_prop_str(*spec, "userFilter", "");
  s.require_group = get_prop_str(*spec, "requireGroup", "");
  s.return_attributes = split_trimmed_list(get_prop_str(*spec, "returnAttributes", ""));
  if (auto refusal = ldap_connection_refusal(connection)) return fail(*refusal);
  if (auto end = settings_read(ctx, *spec, "ldap_auth")) return *end;

  const std::vector<std::string> attributes = search_attributes(s);
  std::optional<RowSender> output, reject;
  if (auto it = outputs.find("output"); it != outputs.end()) output = std::move(it->second);
  if (auto it = outputs.find("reject"); it != outputs.end()) reject = std::move(it->second);

  const auto start = ArmClock::now();
  // The connections and searches end on the run's stop as on the node's cancellation.
  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());
  auto service = ldap_connect(connection, stop.token());
  if (!service) {
    if (stop.token().stop_requested()) return std::unexpected(fmt::format("ldap_auth {}: cancelled", node_id));
    return fail(service.error().text);
  }

  auto log = [&](std::string_view level, std::string message) {
    emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
  };
  std::uint64_t rows_in = 0, rows_out = 0, rows_rejected = 0;
  while (auto row = input.recv(stop.token())) {
    if (stop.token().stop_requested()) break;
    ++rows_in;
    const std::string user = field_text(*row, s.username_field);
    const std::string password = field_text(*row, s.password_field);
    auto entry = authenticate(service->get(), connection, s, attributes, user, password, stop.token());
    if (stop.token().stop_requested()) break;
    row_set(*row, s.password_field, Value());
    if (!entry) {
      row_set(*row, "authenticated", Value(false));
      row_set(*row, "auth_error", Value(entry.error()));
      log("warn", fmt::format("Auth FAILED: {} — {}", user, entry.error()));
      if (reject) reject->send(std::move(*row), ctx.cancel);
      ++rows_rejected;
      continue;
    }
    row_set(*row, "authenticated", Value(true));
    for (const std::string& name : s.return_attributes) {
      Json values = Json::array();
      for (const std::string& v : ldap_entry_values(*entry, name)) values.push_back(v);
      row_set(*row, name, Value(std::move(values)));
    }
    log("ok", fmt::format("Auth OK: {}", user));
    if (output && output->send(std::move(*row), ctx.cancel) != SendStatus::Sent) break;
    ++rows_out;
  }
  ldap_unbind(std::move(*service));
  NodeStats stats{rows_in, rows_out, rows_rejected, elapsed_ms_since(start), std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
