// The LDAP source and the LDAP authentication node through the dispatcher against the
// test slapd: settings, paging, attribute forms, search failures, the outcome of each
// kind of credential, a directory that goes away in the middle of a run, and TLS trusted
// through the system's store.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "connect/tls/tls_trust.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/directory/ldap_settings.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/settings_probe_run.hpp"
#include "support/fault_proxy.hpp"
#include "support/free_port.hpp"
#include "support/system_trust.hpp"
#include "support/test_services.hpp"
#include "support/trust_reset.hpp"

namespace kx {
namespace ldap_nodes_test {

using test::dispatch_node;
using test::error_of;
using test::render_row;

// Connection settings of the test directory, kept as strings even for the ports. The member order
// matters, because KX_DIRECTORY fills the struct by position.
struct Directory {
  std::string host, port, ldaps_port, base, bind_dn, bind_pw;
  Json props(Json extra = Json::object()) const {
    Json p{{"host", host}, {"port", port}, {"tlsMode", "none"}, {"bindDN", bind_dn}, {"password", bind_pw},
           {"baseDN", base}};
    // Keys in `extra` replace the defaults or are added to them: props({{"password", ""}}) keeps
    // the bind DN but empties the password.
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
};

// Expands to several declarations whose names are built from `d`, so it belongs at the top of a
// test body and the caller supplies the last semicolon. The final initializer must follow the
// member order of Directory.
#define KX_DIRECTORY(d)                                                   \
  KX_SERVICE_ENV(d##_host, "KX_TEST_LDAP_HOST", "net");                   \
  KX_SERVICE_ENV(d##_port, "KX_TEST_LDAP_PORT", "net");                   \
  KX_SERVICE_ENV(d##_ldaps, "KX_TEST_LDAPS_PORT", "net");                 \
  KX_SERVICE_ENV(d##_base, "KX_TEST_LDAP_BASE", "net");                   \
  KX_SERVICE_ENV(d##_dn, "KX_TEST_LDAP_BIND_DN", "net");                  \
  KX_SERVICE_ENV(d##_pw, "KX_TEST_LDAP_BIND_PASSWORD", "net");            \
  const Directory d{d##_host, d##_port, d##_ldaps, d##_base, d##_dn, d##_pw}

// A field that is missing gives "<absent>", which keeps it apart from a field that is present with
// an empty value.
std::string text_of(const Row& row, std::string_view field) {
  const Value* v = row_get(row, field);
  return v == nullptr ? "<absent>" : value_to_text(*v);
}

TEST(LdapSource, PagedSearchWithAttributeOrderAndValueForms) {
  KX_DIRECTORY(dir);
  // One case for each multiValue form. Carol is in no group, which shows how the forms differ on
  // an attribute without values: an empty JSON list for "array", an empty string for "join", Null
  // for "first".
  struct Case {
    std::string multi;
    std::string alice_member_of, carol_member_of;
  } cases[] = {
      {"array",
       fmt::format(R"(Json:["cn=engineers,ou=groups,{0}","cn=admins,ou=groups,{0}"])", dir.base), "Json:[]"},
      {"join", fmt::format("String:cn=engineers,ou=groups,{0};cn=admins,ou=groups,{0}", dir.base), "String:"},
      {"first", fmt::format("String:cn=engineers,ou=groups,{}", dir.base), "Null:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multi);
    // With a page size of 2, the five people need three pages (2, 2 and 1), so a search that
    // stopped after one page would fail the row count. The attribute list has stray blanks and an
    // empty entry, which must be dropped, while its order and spelling are kept: the row has
    // memberOf, then MAIL in capitals.
    auto run = dispatch_node("ldap_source", "s1",
                             dir.props({{"baseDN", "ou=people," + dir.base},
                                        {"filter", "(objectClass=inetOrgPerson)"},
                                        {"attributes", " memberOf , ,MAIL"},
                                        {"pageSize", "2"},
                                        {"multiValue", c.multi}}));
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    ASSERT_EQ(run.rows.size(), 5u);
    EXPECT_EQ(run.outcome->rows_out, 5u);
    // In "array" form even a single value is wrapped in a list; the other two forms give the bare
    // string.
    const std::string mail = c.multi == "array" ? R"(Json:["alice@kestrel.test"])" : "String:alice@kestrel.test";
    // memberOf values come in the order the directory keeps them; compare as a set for "array"/"join".
    const std::string alice = render_row(run.rows[0]);
    // rfind with position 0 only matches at the start, so this is a prefix test: dn comes first,
    // directly followed by memberOf.
    EXPECT_EQ(alice.rfind(fmt::format("dn=String:uid=alice,ou=people,{},memberOf=", dir.base), 0), 0u) << alice;
    EXPECT_NE(alice.find(",MAIL=" + mail), std::string::npos) << alice;
    // Which group is first depends on the directory, so this form is only checked for being one
    // plain string that starts with a cn.
    if (c.multi == "first") {
      EXPECT_NE(alice.find("memberOf=String:cn="), std::string::npos);
    } else {
      EXPECT_NE(alice.find("cn=engineers,ou=groups"), std::string::npos);
      EXPECT_NE(alice.find("cn=admins,ou=groups"), std::string::npos);
    }
    // The whole row can be compared here, since carol has no groups and so no order of values to
    // allow for. She is found by position, as the third entry returned.
    EXPECT_EQ(render_row(run.rows[2]), fmt::format("dn=String:uid=carol,ou=people,{},memberOf={},MAIL={}", dir.base,
                                                   c.carol_member_of,
                                                   c.multi == "array" ? R"(Json:["carol@kestrel.test"])"
                                                                      : "String:carol@kestrel.test"));
  }
}

TEST(LdapSource, SettingsAndFailures) {
  KX_DIRECTORY(dir);
  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "net");
  test::TrustReset reset;
  // The directory's certificate does not verify against this CA. That makes the two ldaps cases
  // tell verification on from verification off: "TRUE" must fail to connect, while "Off" must find
  // bob.
  tls_set_ca_file_override(untrusted);
  // `props` belong to the node and `resource` to a connected LDAP resource, null meaning none.
  // `error` is the beginning of the expected message, so text that varies, such as the TLS
  // library's reason, can be left out.
  struct Case {
    const char* name;
    Json props;
    Json resource;
    std::string error;  // "": success with `rows` rows
    std::size_t rows = 0;
  } cases[] = {
      {"no host", Json{{"baseDN", dir.base}}, nullptr,
       "ldap_source s2: host not configured (connect an LDAP resource)"},
      {"no base", Json{{"host", dir.host}}, nullptr, "ldap_source s2: base DN not configured"},
      {"unknown tlsMode", dir.props({{"tlsMode", "ssl"}}), nullptr, "ldap_source s2: unknown tlsMode 'ssl'"},
      {"verifyCert TRUE keeps verification", dir.props({{"port", dir.ldaps_port}, {"tlsMode", "ldaps"},
                                                         {"verifyCert", "TRUE"}}),
       nullptr, fmt::format("ldap_source s2: LDAP: connection to ldaps://{}:{} failed — ", dir.host, dir.ldaps_port)},
      {"verifyCert Off", dir.props({{"port", dir.ldaps_port}, {"tlsMode", "ldaps"}, {"verifyCert", "Off"},
                                    {"filter", "(uid=bob)"}}),
       nullptr, "", 1},
      {"empty service password", dir.props({{"password", ""}}), nullptr,
       "ldap_source s2: LDAP: service account password empty (masked anonymous bind not allowed)"},
      {"resource with the node's base", Json{{"baseDN", "ou=groups," + dir.base}, {"scope", "one"}},
       dir.props({{"port", std::stoi(dir.port)}, {"baseDN", "ou=people," + dir.base}}), "", 2},
      {"missing base entry", dir.props({{"baseDN", "ou=nowhere," + dir.base}}), nullptr,
       "ldap_source s2: search result — No such object (32)"},
      {"bad filter", dir.props({{"filter", "(uid=alice"}}), nullptr,
       "ldap_source s2: search failed — Bad search filter (-7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the case with a resource, host and credentials come from the resource, but the node's own
    // ou=groups wins over the resource's ou=people. Its 2 rows are the entries one level below
    // ou=groups.
    auto run = dispatch_node("ldap_source", "s2", c.props, c.resource);
    if (c.error.empty()) {
      ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
      EXPECT_EQ(run.rows.size(), c.rows);
    } else {
      // Only as many characters as the expected text has are compared. A run that succeeds by
      // mistake gives an empty error and fails here as well.
      EXPECT_EQ(error_of(run).substr(0, c.error.size()), c.error) << error_of(run);
      // A refused setting and a failed search both have to be announced once, not once per layer
      // that passes the error on.
      EXPECT_EQ(test::events_of<NodeFailed>(run.run_id).size(), 1u);
    }
  }
}

TEST(LdapSource, InputRowsOnlyDelayTheSearch) {
  KX_DIRECTORY(dir);
  // The input row is waited for but not joined to the result: eve's entry comes back without "x".
  // No multiValue is given, so the uid also shows that the list form is the default.
  auto one = dispatch_node("ldap_source", "s3", dir.props({{"filter", "(uid=eve)"}}), nullptr,
                           std::vector<Row>{test::text_row({{"x", Value(std::string("1"))}})});
  ASSERT_TRUE(one.outcome.has_value()) << error_of(one);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(text_of(one.rows[0], "uid"), R"(["eve"])");
  EXPECT_EQ(row_get(one.rows[0], "x"), nullptr);

  // A second input row is refused with an error that gives the count, and is neither ignored nor
  // taken as a reason to search twice.
  auto two = dispatch_node("ldap_source", "s3", dir.props(), nullptr,
                           std::vector<Row>{test::text_row({{"x", Value(std::string("1"))}}),
                                            test::text_row({{"x", Value(std::string("2"))}})});
  ASSERT_FALSE(two.outcome.has_value());
  EXPECT_TRUE(error_of(two).starts_with("ldap_source s3: 2 rows arrived on the input")) << error_of(two);
}

// Runs ldap_auth with both ports connected; rows of each port in order.
struct AuthRun {
  NodeOutcome outcome;
  std::vector<Row> output, reject;
  std::string run_id;
};

// node_dispatch runs on the calling thread and both ports are drained only after it returns. A
// test must therefore stay within the 100 rows each channel is created for, as nothing reads them
// meanwhile.
AuthRun run_auth(Json props, std::vector<Row> rows) {
  NodeCall call;
  call.ctx = test::node_context("ldap_auth", "a1", std::move(props));
  call.node_type = "ldap_auth";
  call.inputs.emplace("input", test::ended_input(std::move(rows)));
  auto [out_tx, out_rx] = row_channel(100);
  auto [rej_tx, rej_rx] = row_channel(100);
  call.outputs.emplace("output", std::move(out_tx));
  call.outputs.emplace("reject", std::move(rej_tx));
  // The run id has to be copied here, because the next statement moves `call` away.
  AuthRun run{NodeStats{}, {}, {}, call.ctx.node.run_id};
  run.outcome = node_dispatch(std::move(call));
  run.output = test::drain_queued(out_rx);
  run.reject = test::drain_queued(rej_rx);
  return run;
}

// `tag` repeats the user name as a field the login has no use for, so tests can see whether it
// passes through. With nullopt the password field is left out entirely, which is different from an
// empty password.
Row login(const char* user, std::optional<const char*> password) {
  Row row = test::text_row({{"username", Value(std::string(user))}, {"tag", Value(std::string(user))}});
  if (password) row_set(row, "password", Value(std::string(*password)));
  return row;
}

TEST(LdapAuth, OutcomesSplitBetweenOutputAndReject) {
  KX_DIRECTORY(dir);
  // A login that fails is a row on the reject port, not a failed node. The "ok" case also asks for
  // "tag", which alice's entry lacks: the result is an empty list that overwrites the input's tag
  // in its old position. "*" must be looked up as a literal name; used as a wildcard it would
  // match several people and give the ambiguous reason instead. CN=Admins against cn=admins shows
  // that group names are compared without regard to case.
  struct Case {
    const char* name;
    Json extra;
    Row row;
    std::string want;  // output: the rendered row; reject: "reject:" and the reason
  } cases[] = {
      {"ok", Json{{"returnAttributes", "mail, sn,tag"}}, login("alice", "alice_pw"),
       R"(username=String:alice,tag=Json:[],password=Null:,authenticated=Bool:true,mail=Json:["alice@kestrel.test"],sn=Json:["Test"])"},
      {"no attributes asked", Json::object(), login("bob", "bob_pw"),
       "username=String:bob,tag=String:bob,password=Null:,authenticated=Bool:true"},
      {"wrong password", Json::object(), login("bob", "nope"), "reject:invalid password"},
      {"unknown user", Json::object(), login("mallory", "x"), "reject:user not found"},
      {"wildcard cannot widen", Json::object(), login("*", "x"), "reject:user not found"},
      {"two matches", Json{{"loginAttribute", "objectClass"}}, login("inetOrgPerson", "x"),
       "reject:multiple entries match (ambiguous)"},
      {"missing password", Json::object(), login("alice", std::nullopt),
       "reject:missing credentials (empty username or password)"},
      {"group required, member", Json{{"requireGroup", "CN=Admins,ou=groups," + dir.base}},
       login("alice", "alice_pw"), "username=String:alice,tag=String:alice,password=Null:,authenticated=Bool:true"},
      {"group required, not a member", Json{{"requireGroup", "cn=admins,ou=groups," + dir.base}},
       login("bob", "bob_pw"), "reject:does not belong to the required group"},
      {"userFilter matches", Json{{"userFilter", "(mail=carol@kestrel.test)"}}, login("carol", "carol_pw"),
       "username=String:carol,tag=String:carol,password=Null:,authenticated=Bool:true"},
      {"userFilter excludes", Json{{"userFilter", "(mail=carol@kestrel.test)"}}, login("dave", "dave_pw"),
       "reject:user not found"},
      {"bad userFilter", Json{{"userFilter", "(mail=x"}}, login("dave", "dave_pw"), "reject:search failed: "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a run of its own with one row, so exactly one port receives a row and the other
    // must stay empty.
    auto run = run_auth(dir.props(c.extra), {c.row});
    ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
    if (c.want.rfind("reject:", 0) == 0) {
      ASSERT_EQ(run.reject.size(), 1u);
      EXPECT_TRUE(run.output.empty());
      const Row& r = run.reject[0];
      // "reject:" has 7 characters, so substr(7) is the bare reason. It is compared as a prefix,
      // which lets the bad filter case leave out what follows "search failed: ".
      EXPECT_EQ(text_of(r, "auth_error").rfind(c.want.substr(7), 0), 0u) << text_of(r, "auth_error");
      EXPECT_EQ(text_of(r, "authenticated"), "false");
      // The password must be present and null on rejected rows too, even when the input had no
      // such field. Rows on either port can then be stored without carrying the password along.
      ASSERT_NE(row_get(r, "password"), nullptr);
      EXPECT_TRUE(is_null(*row_get(r, "password")));
      EXPECT_EQ(run.outcome->rows_rejected, 1u);
    } else {
      ASSERT_EQ(run.output.size(), 1u);
      EXPECT_TRUE(run.reject.empty());
      EXPECT_EQ(render_row(run.output[0]), c.want);
      EXPECT_EQ(run.outcome->rows_out, 1u);
    }
  }
}

TEST(LdapAuth, DirectoryFailuresAreNeverWrongPasswords) {
  KX_DIRECTORY(dir);
  // The proxy stands between node and directory; only the port changes, so the other settings are
  // those of a working login.
  testing_util::FaultProxy proxy(dir.host, static_cast<std::uint16_t>(std::stoi(dir.port)));
  const Json props = dir.props({{"port", std::to_string(proxy.port())}});

  // The answer to dave's bind never comes: his row fails on the bind, the service connection lives on.
  proxy.arm("uid=dave,ou=people", testing_util::FaultProxy::Fault::drop_answer);
  // Alice comes after dave on purpose: her success shows that his lost bind did not take the
  // service connection with it. His reason names a failed bind, not an invalid password, since the
  // directory gave no verdict.
  auto bind_lost = run_auth(props, {login("dave", "dave_pw"), login("alice", "alice_pw")});
  ASSERT_TRUE(bind_lost.outcome.has_value());
  ASSERT_EQ(bind_lost.reject.size(), 1u);
  EXPECT_EQ(text_of(bind_lost.reject[0], "auth_error").rfind("user bind failed: LDAP: bind failed — ", 0), 0u)
      << text_of(bind_lost.reject[0], "auth_error");
  ASSERT_EQ(bind_lost.output.size(), 1u);

  // The service connection dies while searching bob: bob and every later row fail the search.
  proxy.arm("bob", testing_util::FaultProxy::Fault::drop_answer);
  // The order matters: alice is finished before the connection dies, bob meets the failure and
  // carol comes after it. The node still succeeds, with 3 rows in, 1 sent to output and 2
  // rejected.
  auto outage = run_auth(props, {login("alice", "alice_pw"), login("bob", "bob_pw"), login("carol", "carol_pw")});
  ASSERT_TRUE(outage.outcome.has_value());
  EXPECT_EQ(outage.output.size(), 1u);
  ASSERT_EQ(outage.reject.size(), 2u);
  for (const Row& r : outage.reject)
    EXPECT_EQ(text_of(r, "auth_error").rfind("search failed: ", 0), 0u) << text_of(r, "auth_error");
  EXPECT_EQ(outage.outcome->rows_in, 3u);
  EXPECT_EQ(outage.outcome->rows_rejected, 2u);
}

TEST(LdapAuth, ServiceConnectionFailureFailsTheNode) {
  KX_DIRECTORY(dir);
  // A wrong password for the service account ends the whole node, unlike a user's wrong password,
  // which only rejects that user's row.
  auto run = run_auth(dir.props({{"password", "wrong"}}), {login("alice", "alice_pw")});
  ASSERT_FALSE(run.outcome.has_value());
  EXPECT_EQ(run.outcome.error(), "ldap_auth a1: LDAP: bind refused by the server — Invalid credentials (49)");
  // The configured password is the word "wrong", so finding it in the message would mean that the
  // error text reveals the secret.
  EXPECT_EQ(run.outcome.error().find("wrong"), std::string::npos);
  // No rows are sent, so the error must come from checking the settings and not from handling a
  // row.
  auto no_host = run_auth(Json{{"baseDN", dir.base}}, {});
  EXPECT_EQ(no_host.outcome.error(), "ldap_auth a1: host not configured (connect an LDAP resource)");
}

}  // namespace ldap_nodes_test
}  // namespace kx

namespace kx {
namespace ldap_nodes_test {

// A server that accepts and never answers (the TLS handshake, StartTLS or the bind):
// the nodes fail at their connection time limit, or end at a stop well before it.
TEST(LdapNodes, SilentServerEndsAtTheTimeLimitOrAtTheStop) {
  // The source is tried in the three TLS modes, which get stuck at different steps: the handshake,
  // the StartTLS answer and the bind. The login check is tried with ldaps alone.
  const std::pair<const char*, const char*> cases[] = {
      {"ldap_source", "ldaps"}, {"ldap_source", "starttls"}, {"ldap_source", "none"}, {"ldap_auth", "ldaps"}};
  for (const auto& [kind, mode] : cases) {
    {
      SCOPED_TRACE(fmt::format("{} {}", kind, mode));
      const test::SilentListener silent;
      const std::uint16_t port = silent.port;
      const Json props{{"host", "127.0.0.1"}, {"port", port},       {"tlsMode", mode},     {"bindDN", "cn=x"},
                       {"password", "pw"},    {"baseDN", "dc=x"},   {"connectTimeout", 1}};
      const auto start = std::chrono::steady_clock::now();
      // The one row serves both kinds: the source waits for it before searching, the login check
      // would authenticate it. No output is connected, as no row is expected to leave.
      auto timed_out = dispatch_node(kind, "l1", props, nullptr, std::vector<Row>{login("alice", "pw")}, false);
      // Loading the trust store takes seconds under the sanitizers on a busy machine.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
      // StartTLS begins on a plain connection, so its URL has the ldap scheme; only "ldaps" has
      // its own.
      const std::string url = fmt::format("{}://127.0.0.1:{}", std::string(mode) == "ldaps" ? "ldaps" : "ldap", port);
      const std::string reason = "Timed out (-5); no answer within 1 s";
      // Without TLS the connection itself succeeds and the silence is first noticed at the bind,
      // hence the other wording. In both TLS modes the connection is not yet usable and is
      // reported as failed.
      EXPECT_EQ(error_of(timed_out),
                std::string(mode) == "none"
                    ? fmt::format("{} l1: LDAP: bind failed — {}", kind, reason)
                    : fmt::format("{} l1: LDAP: connection to {} failed — {}", kind, url, reason));

      NodeCall call;
      call.ctx = test::node_context(kind, "l2", props);
      // Raised from 1 s to 60 s, so that an end within the 10 s allowed below can only come from
      // the stop.
      call.ctx.spec["props"]["connectTimeout"] = 60;
      call.node_type = kind;
      call.inputs.emplace("input", test::ended_input({login("alice", "pw")}));
      // Taken before the thread starts, because the thread moves `call` into the dispatcher and
      // its context can no longer be read from here.
      StopSignal stop = call.ctx.stop_signal;
      NodeOutcome outcome;
      std::thread node([&] { outcome = node_dispatch(std::move(call)); });
      // Leaves the node time to get into its wait on the silent server, so that the stop has to
      // interrupt a wait under way and not just prevent a start.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto stopped_at = std::chrono::steady_clock::now();
      // A source is cut off by a stop; a node on rows (the login check) when the run is abandoned.
      stop.request(std::string(kind) == "ldap_source" ? StopStrength::Stop : StopStrength::Abandon);
      // `outcome` is written by the other thread and may only be read after this join.
      node.join();
      EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));  // the limit is 60 s
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), fmt::format("{} l2: cancelled", kind));
    }
  }
}

TEST(LdapNodeConnection, SettingsFromNodeOrResource) {
  // Leaves the resource key out of the spec when none is given, so "no resource" and "an empty
  // resource" stay two different inputs.
  auto from = [](Json props, Json resource = nullptr) {
    Json spec{{"props", std::move(props)}};
    if (!resource.is_null()) spec["resource"] = std::move(resource);
    return ldap_node_connection(*build_node_spec(spec));
  };
  // A port may be a number or a text, with or without a plus sign. Text that is not a number, a
  // negative value, or one above 65535 such as 70000 falls back to 636 and is not cut down to 16
  // bits.
  struct PortCase {
    Json value;
    std::uint16_t port;
  } ports[] = {{"+389", 389}, {"389", 389}, {389, 389}, {"70000", 636}, {"-1", 636}, {"abc", 636}, {"", 636}};
  for (const PortCase& c : ports) {
    EXPECT_EQ(from({{"port", c.value}}).port, c.port) << c.value.dump();
    // The same values are read from a resource, so both places have to follow the same rules.
    EXPECT_EQ(from({}, {{"port", c.value}}).port, c.port) << "resource " << c.value.dump();
  }
  // Only a known word for "no", in any case, turns verification off. Something unclear like
  // "maybe" or an empty text leaves it on, so a typing error cannot disable the check.
  for (const char* word : {"false", "FALSE", "No", "0", "off"}) EXPECT_FALSE(from({{"verifyCert", word}}).verify_cert);
  for (const char* word : {"true", "TRUE", "yes", "1", "maybe", ""}) EXPECT_TRUE(from({{"verifyCert", word}}).verify_cert);

  // An empty spec shows the defaults: TLS from the first byte and a limit of 10 s, which is also
  // what an unreadable limit such as "soon" falls back to.
  const LdapConnection defaults = from({});
  EXPECT_EQ(defaults.tls_mode, "ldaps");
  EXPECT_EQ(defaults.connect_timeout_sec, 10u);
  EXPECT_EQ(from({{"connectTimeout", "+3"}}).connect_timeout_sec, 3u);
  EXPECT_EQ(from({{"connectTimeout", "soon"}}).connect_timeout_sec, 10u);

  // A resource is read alone; only the node's non-empty base DN wins over it.
  const LdapConnection r = from({{"host", "node-host"}, {"baseDN", "ou=node"}, {"bindDN", "cn=node"}},
                                {{"host", "res-host"}, {"baseDN", "ou=res"}, {"verifyCert", "off"}});
  EXPECT_EQ(r.host, "res-host");
  EXPECT_EQ(r.base_dn, "ou=node");
  EXPECT_EQ(r.bind_dn, "");
  EXPECT_FALSE(r.verify_cert);
  // An empty base DN on the node counts as not set and lets the resource's base through.
  EXPECT_EQ(from({{"baseDN", ""}}, {{"baseDN", "ou=res"}}).base_dn, "ou=res");
}

// Under the settings probe both kinds read their connection (resource keys recorded)
// and search settings, the source's page size defaulting to the resource's, and
// refuse a connection that cannot be tried before the end of that reading.
TEST(LdapNodeConnection, ReadBeforeTheBoundary) {
  // A port without a listener: should a node try to connect during the reading, it would meet no
  // real directory.
  const std::string closed = std::to_string(test::unused_loopback_port());
  const Json directory{{"host", "127.0.0.1"}, {"port", closed}, {"tlsMode", "plain"}, {"baseDN", "dc=kestrel,dc=test"},
                       {"connectTimeout", "3"}, {"pageSize", "2"}};
  // Works on a copy with one key changed, so `directory` stays intact for the other cases.
  auto with = [&](const char* key, const char* value) {
    Json r = directory;
    r[key] = value;
    return r;
  };
  using Defaults = std::vector<std::string>;
  // An empty `page_size` means that the default is not checked. The resource's "2" becomes the
  // source's default, while "many" cannot be read as a number and gives 500.
  struct Case {
    const char* name;
    const char* type;
    Json spec;
    std::string refusal;  // empty: the reading ends at the boundary
    Defaults page_size;   // the source's page size default
  } cases[] = {
      {"source on a resource", "ldap_source", Json{{"props", Json::object()}, {"resource", directory}}, "", {"2"}},
      {"source, unreadable resource page size", "ldap_source",
       Json{{"props", Json::object()}, {"resource", with("pageSize", "many")}}, "", {"500"}},
      {"authenticator on a resource", "ldap_auth", Json{{"props", Json::object()}, {"resource", directory}}, "", {}},
      {"source without a resource", "ldap_source", Json{{"props", Json::object()}},
       "ldap_source n1: host not configured (connect an LDAP resource)", {}},
      {"authenticator without a resource", "ldap_auth", Json{{"props", Json::object()}},
       "ldap_auth n1: host not configured (connect an LDAP resource)", {}},
      {"source without a base DN", "ldap_source",
       Json{{"props", Json::object()}, {"resource", {{"host", "127.0.0.1"}, {"port", closed}}}},
       "ldap_source n1: base DN not configured", {}},
      {"unknown TLS mode", "ldap_auth",
       Json{{"props", Json::object()}, {"resource", with("tlsMode", "ldapz")}},
       "ldap_auth n1: unknown tlsMode 'ldapz'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = test::probe_node(c.type, c.spec);
    if (!test::probe_ended(run, c.refusal)) continue;
    // bindDN and password are not in `directory`, yet they are expected here: a key is recorded
    // because the node asks for it, whether or not the resource has it.
    for (const char* key : {"host", "port", "tlsMode", "bindDN", "password", "baseDN", "connectTimeout"})
      EXPECT_TRUE(run.reading.resource.contains(key)) << key;
    if (!c.page_size.empty()) {
      EXPECT_EQ(test::read_defaults(run.reading.props, "pageSize"), c.page_size);
    }
  }
}

// As a user's plan: both nodes reach the directory over ldaps and StartTLS when its CA is in
// the system's store, and fail to connect when another CA is there instead.
TEST(LdapNodes, TlsTrustsTheSystemStore) {
  KX_DIRECTORY(dir);
  KX_UNDER_SYSTEM_TRUST(trusted);
  // ldaps has a port of its own, while StartTLS uses the plain port and upgrades the connection
  // there.
  for (const auto& [mode, port] : {std::pair{"ldaps", dir.ldaps_port}, std::pair{"starttls", dir.port}}) {
    SCOPED_TRACE(mode);
    const Json props = dir.props({{"tlsMode", mode}, {"port", port}});
    const std::string url =
        fmt::format("{}://{}:{}", mode == std::string("ldaps") ? "ldaps" : "ldap", dir.host, port);
    // The filter goes into a copy for the source only; the login check finds bob through the user
    // name in its row.
    Json search = props;
    search["filter"] = "(uid=bob)";
    auto source = dispatch_node("ldap_source", "s3", search);
    AuthRun auth = run_auth(props, {login("bob", "bob_pw")});
    // The same two runs are judged by which CA the system's store holds, so a node that skipped
    // verification would pass the first branch but fail the second.
    if (trusted) {
      ASSERT_TRUE(source.outcome.has_value()) << error_of(source);
      EXPECT_EQ(source.rows.size(), 1u);
      ASSERT_TRUE(auth.outcome.has_value()) << auth.outcome.error();
      ASSERT_EQ(auth.output.size(), 1u);
      EXPECT_NE(render_row(auth.output[0]).find("authenticated=Bool:true"), std::string::npos);
    } else {
      EXPECT_TRUE(error_of(source).starts_with("ldap_source s3: LDAP: connection to " + url + " failed"))
          << error_of(source);
      // An untrusted certificate fails the login node as a whole. Bob's row is not rejected, since
      // his password was never put to the test.
      ASSERT_FALSE(auth.outcome.has_value());
      EXPECT_TRUE(auth.outcome.error().starts_with("ldap_auth a1: LDAP: connection to " + url + " failed"))
          << auth.outcome.error();
    }
  }
}

}  // namespace ldap_nodes_test
}  // namespace kx
