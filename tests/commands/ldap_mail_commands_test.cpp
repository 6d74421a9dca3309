// The LDAP connection test and the mail command through the dispatcher against the
// test slapd and SMTP sinks: binds, TLS trust and closed ports answered inside the
// result; mails read back by a real mail parser, every transport mode, refusals that
// never fall back to plain text, the order in which a request's faults are found, and
// TLS trusted through the system's store.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fmt/format.h>

#include "commands_test_util.hpp"
#include "connect/tls/tls_trust.hpp"
#include "engine/text/base64.hpp"
#include "support/closing_port.hpp"
#include "support/free_port.hpp"
#include "support/mail_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/system_trust.hpp"
#include "support/test_services.hpp"
#include "support/trust_reset.hpp"

namespace kx {
namespace ldap_mail_commands_test {

using testing_util::captured_mails;
using testing_util::mail_header;
using testing_util::mail_token;

// A value unique to one run, for secrets that must not show in an answer.
std::string unique_value(std::string_view base) { return fmt::format("{}-{:08x}", base, randombytes_random()); }

// Builds the `connection` argument. The port arrives as text because the service settings are
// environment variables, and it must be numeric for `std::stoi`. The defaults verify the
// certificate and allow 5 seconds.
Json ldap_connection(const std::string& port, std::string tls_mode, std::string bind_dn, std::string password,
                     bool verify = true, std::uint64_t timeout = 5) {
  return {{"host", "127.0.0.1"},         {"port", std::stoi(port)}, {"tls_mode", std::move(tls_mode)},
          {"verify_cert", verify},       {"bind_dn", std::move(bind_dn)}, {"password", std::move(password)},
          {"base_dn", "dc=kestrel,dc=test"}, {"connect_timeout_sec", timeout}};
}

// port, ldaps_port, bind_dn and bind_pw of the test slapd.
#define KX_LDAP_SERVER                                     \
  KX_SERVICE_ENV(port, "KX_TEST_LDAP_PORT", "net");        \
  KX_SERVICE_ENV(ldaps_port, "KX_TEST_LDAPS_PORT", "net"); \
  KX_SERVICE_ENV(bind_dn, "KX_TEST_LDAP_BIND_DN", "net");  \
  KX_SERVICE_ENV(bind_pw, "KX_TEST_LDAP_BIND_PASSWORD", "net")

// A failed connection or bind is still a successful command: the reply has a value, and `ok`
// inside it tells the outcome. A test that looked only at `has_value()` would therefore miss these
// failures.
TEST(LdapTestCommand, ConnectsBindsAndAnswersEveryFailureInsideTheResult) {
  KX_LDAP_SERVER;
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "net");
  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "net");
  // The loop below swaps the CA file for each case, so this guard has to live as long as the whole
  // test.
  test::TrustReset reset;
  // Nothing listens on this port, so connecting to it is expected to fail at once and not to run
  // into the time limit.
  const std::string closed = std::to_string(test::unused_loopback_port());
  // 127.0.0.1 in the octal form the resolver reads: a secret value no other text holds.
  const std::string secret_host = "0177.0.0.1";
  // The connections hold only `${...}` references to these two variables, so both must stay set
  // until the last command has run.
  test::ScopedEnv pw_secret("KX_LDAP_CMD_TEST_PW", bind_pw);
  test::ScopedEnv host_secret("KX_LDAP_CMD_TEST_HOST", secret_host);
  // Host and password are both references here. On success the message repeats the host reference
  // as written; on failure the host shows as `***`. The same helper serves both cases, with the
  // open port and with the closed one.
  auto from_secrets = [&](const std::string& p) {
    Json c = ldap_connection(p, "none", bind_dn, "${KX_LDAP_CMD_TEST_PW}");
    c["host"] = "${KX_LDAP_CMD_TEST_HOST}";
    return c;
  };
  struct Case {
    const char* name;
    Json connection;
    // Points at `ca` or `untrusted` above, which live longer than the table.
    const std::string* trusted;
    std::string message;  // ok: the text before "(Nms)"; else the start of the error
    bool ok;
  } cases[] = {
      {"anonymous", ldap_connection(port, "none", "", "ignored"), &ca,
       "connection (anonymous) to 127.0.0.1:" + port + " succeeded (", true},
      {"service bind", ldap_connection(port, "plain", bind_dn, bind_pw), &ca,
       "connection + service bind to 127.0.0.1:" + port + " succeeded (", true},
      {"host and password from secrets", from_secrets(port), &ca,
       "connection + service bind to ${KX_LDAP_CMD_TEST_HOST}:" + port + " succeeded (", true},
      {"StartTLS", ldap_connection(port, "starttls", bind_dn, bind_pw), &ca,
       "connection + service bind to 127.0.0.1:" + port + " succeeded (", true},
      {"ldaps", ldap_connection(ldaps_port, "ldaps", bind_dn, bind_pw), &ca,
       "connection + service bind to 127.0.0.1:" + ldaps_port + " succeeded (", true},
      {"ldaps, untrusted CA, not verified", ldap_connection(ldaps_port, "ldaps", bind_dn, bind_pw, false),
       &untrusted, "connection + service bind to 127.0.0.1:" + ldaps_port + " succeeded (", true},
      {"ldaps, untrusted CA", ldap_connection(ldaps_port, "ldaps", bind_dn, bind_pw), &untrusted,
       "LDAP: connection to ldaps://127.0.0.1:" + ldaps_port + " failed — ", false},
      {"StartTLS, untrusted CA: no fallback", ldap_connection(port, "starttls", bind_dn, bind_pw), &untrusted,
       "LDAP: connection to ldap://127.0.0.1:" + port + " failed — ", false},
      {"wrong password", ldap_connection(port, "none", bind_dn, "Sw0rdf1sh-wrong"), &ca,
       "LDAP: bind refused by the server — Invalid credentials (49)", false},
      {"empty password", ldap_connection(port, "none", bind_dn, ""), &ca,
       "LDAP: service account password empty (masked anonymous bind not allowed)", false},
      {"closed port", ldap_connection(closed, "none", bind_dn, bind_pw, true, 0), &ca,
       "LDAP: connection to ldap://127.0.0.1:" + closed + " failed — Can't contact LDAP server (-1)", false},
      {"TLS mode in capitals is refused, not sent in clear", ldap_connection(ldaps_port, "LDAPS", bind_dn, bind_pw),
       &ca, "unknown tlsMode 'LDAPS'", false},
      {"host from a secret, masked in the error", from_secrets(closed), &ca,
       "LDAP: connection to ldap://***:" + closed + " failed — ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew before each command, so that the CA of one case cannot decide the next. The cases
    // alternate between the two files, and the row after a refused CA needs the right one back.
    tls_set_ca_file_override(*c.trusted);
    auto r = invoke_command("ldap_test", {{"connection", c.connection}});
    ASSERT_TRUE(r.has_value()) << r.error();
    // Exactly `ok`, `message` and `elapsed_ms`; a further field in the answer would fail here.
    ASSERT_EQ(r->size(), 3u) << r->dump();
    const std::string message = r->at("message").get<std::string>();
    const auto elapsed = r->at("elapsed_ms").get<std::uint64_t>();
    EXPECT_EQ(r->at("ok").get<bool>(), c.ok) << message;
    EXPECT_TRUE(message.starts_with(c.message)) << message;
    if (c.ok) {
      // A success is compared in full: if `elapsed_ms` is 12, the text must end in "succeeded
      // (12ms)". The time in the message and the one in the field thus have to be the same
      // measurement.
      EXPECT_EQ(message, c.message + std::to_string(elapsed) + "ms)");
    }
    // Checked for successes as well as failures, since a message built from the connection could
    // carry the password in either.
    EXPECT_EQ(message.find(bind_pw), std::string::npos) << message;
    EXPECT_EQ(message.find(secret_host), std::string::npos) << message;
  }
}

TEST(LdapTestCommand, SilentServerEndsWithinTheTimeLimitAndArgumentsAreChecked) {
  const test::SilentListener silent;
  const std::uint16_t silent_port = silent.port;
  for (const char* mode : {"none", "starttls", "ldaps"}) {
    SCOPED_TRACE(mode);
    // A time limit of 0 counts as 1 s; a server that never answers the bind, StartTLS or the TLS
    // handshake ends the test at that limit, with the same answer every time.
    auto r = invoke_command("ldap_test",
                            {{"connection", ldap_connection(std::to_string(silent_port), mode, "cn=x", "pw", true, 0)}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->at("ok").get<bool>());
    // The request asks for 0 seconds and the text says "within 1s", so the message must use the
    // raised limit and not the requested value.
    EXPECT_EQ(r->at("message"), fmt::format("Timeout: no response from 127.0.0.1:{} within 1s", silent_port));
    // The lower bound shows that the full second was waited. The upper one leaves room for a slow
    // machine but still catches a wait that ignores the limit.
    EXPECT_GE(r->at("elapsed_ms").get<std::uint64_t>(), 1000u);
    EXPECT_LT(r->at("elapsed_ms").get<std::uint64_t>(), 10000u);
  }

  // The rest of the record is valid, so the missing port is its only fault. It is found while the
  // arguments are read, which makes it an error of the command itself, unlike the refused
  // connections with `ok` false.
  Json no_port = ldap_connection("389", "none", "", "");
  no_port.erase("port");
  auto missing = invoke_command("ldap_test", {{"connection", no_port}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `connection` for command `ldap_test`: missing field `port`");
}

// Where the test mail servers listen and where their mails are stored. The servers share one host
// and differ by port, one for each mix of encryption and login.
struct Sinks {
  std::string host, maildir, user, password;
  std::uint16_t plain, starttls, auth, auth_starttls, tls;
};

// Declares a `Sinks` named `s` together with helper variables whose names start with it, so
// `KX_SINKS(sinks)` also yields `sinks_ca` and `sinks_reset`. It installs the test CA as well,
// which the TLS modes need to succeed. The `Sinks` is filled by position: its five ports share one
// type, so a changed field order would still compile and send mails to the wrong server.
#define KX_SINKS(s)                                                                   \
  KX_SERVICE_ENV(s##_host, "KX_TEST_SMTP_HOST", "mail");                              \
  KX_SERVICE_ENV(s##_dir, "KX_TEST_SMTP_MAILDIR", "mail");                            \
  KX_SERVICE_ENV(s##_user, "KX_TEST_SMTP_USER", "mail");                              \
  KX_SERVICE_ENV(s##_pw, "KX_TEST_SMTP_PASSWORD", "mail");                            \
  KX_SERVICE_ENV(s##_plain, "KX_TEST_SMTP_PORT", "mail");                             \
  KX_SERVICE_ENV(s##_starttls, "KX_TEST_SMTP_STARTTLS_PORT", "mail");                 \
  KX_SERVICE_ENV(s##_auth, "KX_TEST_SMTP_AUTH_PORT", "mail");                         \
  KX_SERVICE_ENV(s##_auth_starttls, "KX_TEST_SMTP_AUTH_STARTTLS_PORT", "mail");       \
  KX_SERVICE_ENV(s##_tls, "KX_TEST_SMTP_TLS_PORT", "mail");                           \
  KX_SERVICE_ENV(s##_ca, "KX_TEST_CA_FILE", "mail");                                  \
  test::TrustReset s##_reset;                                                         \
  tls_set_ca_file_override(s##_ca);                                                   \
  auto s##_port = [](const std::string& p) { return static_cast<std::uint16_t>(std::stoi(p)); }; \
  const Sinks s{s##_host,        s##_dir,           s##_user,       s##_pw,                       \
                s##_port(s##_plain), s##_port(s##_starttls), s##_port(s##_auth),                   \
                s##_port(s##_auth_starttls), s##_port(s##_tls)}

// Without a user no login is expected, even if a password is given; a case in the transport test
// relies on this.
Json smtp(const std::string& host, std::uint16_t port, std::string security, std::string user = "",
          std::string password = "") {
  return {{"host", host},
          {"port", port},
          {"username", std::move(user)},
          {"password", std::move(password)},
          {"security", std::move(security)}};
}

// A complete, valid request that the tests then alter. The token stands in both subject and body,
// and it is what `captured_mails` is given to tell this mail from others in the same folder.
Json mail_request(Json smtp_config, const std::string& token) {
  return {{"smtp", std::move(smtp_config)},
          {"from", "Kestrel <kestrel@example.com>"},
          {"to", {"ann@example.com"}},
          {"cc", Json::array()},
          {"bcc", Json::array()},
          {"subject", token},
          {"text", "body " + token},
          {"attachments", Json::array()}};
}

// Sends three mails with one token: one with all fields, one with HTML only and one with no body.
// They go out one after the other, so they are read back by position.
TEST(MailSendCommand, BodiesAndHeadersReadBackByAMailParser) {
  KX_SINKS(sinks);
  const std::string token = mail_token("cmd-mime");
  std::vector<std::uint8_t> bytes(256);
  // All 256 byte values, among them NUL, CR and LF, so an attachment treated as text anywhere on
  // the way would come back changed.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  Json both = mail_request(smtp(sinks.host, sinks.plain, "none"), token);
  both["subject"] = "Grüße, Zoë — " + token;
  both["to"] = {"Ann <ann@example.com>", "bob@example.com"};
  both["cc"] = {"\"Lee, Carl\" <carl@example.com>"};
  // A hidden recipient must be in the envelope, or the mail would not reach it, and nowhere in the
  // message itself. The checks further down look at both sides.
  both["bcc"] = {"hidden@example.com"};
  both["html"] = "<p>" + token + "</p>";
  // The second attachment has an empty content type and is expected back as
  // application/octet-stream, the last entry of the tree below.
  both["attachments"] = {{{"filename", "données.bin"}, {"content_b64", base64_encode(bytes)}, {"content_type", "application/x-kx"}},
                         {{"filename", "note.txt"}, {"content_b64", "aGVsbG8="}, {"content_type", ""}}};
  both["priority"] = "low";
  Json html_only = mail_request(smtp(sinks.host, sinks.plain, "none"), token);
  html_only.erase("text");
  html_only["html"] = "<b>only</b>";
  // The capital letter matters: "low" above produces priority headers, while "High" is accepted
  // without an error and adds no `X-Priority`.
  html_only["priority"] = "High";
  Json neither = mail_request(smtp(sinks.host, sinks.plain, "none"), token);
  // A null text is accepted like the absent one in `html_only`. With no HTML either, the mail
  // still gets one text/plain part, and that part is empty.
  neither["text"] = nullptr;
  for (const Json* request : {&both, &html_only, &neither}) {
    auto r = invoke_command("mail_send", {{"request", *request}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null()) << r->dump();
  }
  // Asks for all three mails at once. The indexes below follow the order of sending: 0 is `both`,
  // 1 is `html_only`, 2 is `neither`.
  auto mails = captured_mails(sinks.maildir, "plain", token, 3);
  ASSERT_TRUE(mails.has_value());
  const auto& m = (*mails)[0];
  EXPECT_EQ(m.parsed["tree"],
            "multipart/mixed(multipart/alternative(text/plain,text/html),application/x-kx,application/octet-stream)");
  EXPECT_EQ(mail_header(m, "Subject"), "Grüße, Zoë — " + token);
  // `mail_header` returns the decoded subject, so the raw text is searched too, to show that the
  // non-ASCII subject travelled as a base64 encoded word in UTF-8.
  EXPECT_NE(m.raw.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(mail_header(m, "To"), "Ann <ann@example.com>, bob@example.com");
  // The comma belongs to the quoted name. If the quotes were lost, a reader would take this as two
  // addresses.
  EXPECT_EQ(mail_header(m, "Cc"), "\"Lee, Carl\" <carl@example.com>");
  EXPECT_EQ(mail_header(m, "Bcc"), std::nullopt);
  EXPECT_EQ(m.raw.find("hidden@example.com"), std::string::npos);
  EXPECT_EQ(m.envelope["rcpt_tos"],
            Json({"ann@example.com", "bob@example.com", "carl@example.com", "hidden@example.com"}));
  EXPECT_EQ(mail_header(m, "X-Priority"), "5 (Lowest)");
  EXPECT_EQ(mail_header(m, "Importance"), "Low");
  // The leaf parts in tree order: plain text, HTML, then the two attachments. The size is asserted
  // before the parts are read by index.
  const Json& parts = m.parsed["parts"];
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0]["text"], "body " + token);
  EXPECT_EQ(parts[1]["text"], "<p>" + token + "</p>");
  EXPECT_EQ(parts[2]["filename"], "données.bin");
  EXPECT_EQ(parts[2]["base64"], base64_encode(bytes));
  EXPECT_EQ(parts[3]["filename"], "note.txt");

  // The multipart/alternative wrapper stays even around a single body; without attachments there
  // is no multipart/mixed around it.
  EXPECT_EQ((*mails)[1].parsed["tree"], "multipart/alternative(text/html)");
  EXPECT_EQ(mail_header((*mails)[1], "X-Priority"), std::nullopt);
  EXPECT_EQ((*mails)[2].parsed["tree"], "multipart/alternative(text/plain)");
  EXPECT_EQ((*mails)[2].parsed["parts"][0]["text"], "");
}

// Each case names the sink that must receive the mail or, with an empty `sink`, the error that
// must come back. The successes also check what the server saw: whether the session was encrypted
// and who logged in.
TEST(MailSendCommand, TransportModesLoginsAndRefusals) {
  KX_SINKS(sinks);
  const std::string closed_port_text = std::to_string(test::unused_loopback_port());
  const auto closed = static_cast<std::uint16_t>(std::stoi(closed_port_text));
  test::ScopedEnv pw_secret("KX_MAIL_CMD_TEST_PW", sinks.password);
  struct Case {
    const char* name;
    Json smtp;
    std::string sink;   // empty: the send fails
    std::string error;  // its start
    // The last two fields matter only for a delivered mail, so the failing rows leave them at
    // their defaults.
    bool tls = false;
    std::string auth_user;
  } cases[] = {
      {"none", smtp(sinks.host, sinks.plain, "none"), "plain", "", false, ""},
      {"starttls", smtp(sinks.host, sinks.starttls, "starttls"), "starttls", "", true, ""},
      {"any other mode means STARTTLS", smtp(sinks.host, sinks.starttls, "TLS"), "starttls", "", true, ""},
      {"implicit TLS", smtp(sinks.host, sinks.tls, "ssl"), "tls", "", true, ""},
      {"login after STARTTLS, password from a secret",
       smtp(sinks.host, sinks.auth_starttls, "starttls", sinks.user, "${KX_MAIL_CMD_TEST_PW}"), "auth-starttls", "",
       true, sinks.user},
      {"password without user: no login", smtp(sinks.host, sinks.plain, "none", "", "unused-pw"), "plain", "", false,
       ""},
      {"no STARTTLS offered: never sent in clear", smtp(sinks.host, sinks.plain, "starttls"), "",
       "SMTP send failed: "},
      {"STARTTLS required by the server", smtp(sinks.host, sinks.starttls, "none"), "", "SMTP send failed: "},
      {"wrong password", smtp(sinks.host, sinks.auth, "none", sinks.user, "Sw0rdf1sh-wrong"), "",
       "SMTP send failed: Login denied"},
      {"closed port", smtp(sinks.host, closed, "none"), "", "SMTP send failed: "},
      {"implicit TLS on a plain port", smtp(sinks.host, sinks.plain, "ssl"), "", "SMTP send failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = mail_token("cmd-mode");
    auto r = invoke_command("mail_send", {{"request", mail_request(c.smtp, token)}});
    if (c.sink.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(r.error().find("Sw0rdf1sh-wrong"), std::string::npos) << r.error();
      // An error alone is not enough, because the mail could have gone out before it was reported.
      // The three folders belong to the sinks that the failing cases connect to, and a fresh token
      // per case keeps mails of other cases from matching.
      for (const char* sink : {"plain", "starttls", "auth"})
        EXPECT_FALSE(captured_mails(sinks.maildir, sink, token, 1, std::chrono::milliseconds(0), false)) << sink;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto mails = captured_mails(sinks.maildir, c.sink, token, 1, std::chrono::seconds(5), false);
    ASSERT_TRUE(mails.has_value());
    const Json& env = mails->front().envelope;
    EXPECT_EQ(env["tls"].get<bool>(), c.tls);
    // The sink records null when nobody logged in, which is mapped to the empty text used in the
    // table. The row with a password but no user depends on this to show that no login took place.
    EXPECT_EQ(env["auth_user"].is_null() ? "" : env["auth_user"].get<std::string>(), c.auth_user);
  }

  KX_SERVICE_ENV(untrusted, "KX_TEST_UNTRUSTED_CA_FILE", "mail");
  // Replaces the CA installed by `KX_SINKS`. This must come after the loop, whose TLS cases need
  // the right one.
  tls_set_ca_file_override(untrusted);
  // The same two ports accepted mails in the loop above, so only the changed CA can explain a
  // refusal here. Both ways of starting TLS are tried.
  for (const auto& [mode, port] : {std::pair{"ssl", sinks.tls}, std::pair{"starttls", sinks.starttls}}) {
    auto r = invoke_command("mail_send", {{"request", mail_request(smtp(sinks.host, port, mode), mail_token("untrusted"))}});
    ASSERT_FALSE(r.has_value()) << mode;
    EXPECT_TRUE(r.error().starts_with("SMTP send failed: ")) << r.error();
  }
}

// Each request holds two faults; the answer names the one of the earlier step, and no
// connection is opened.
TEST(MailSendCommand, StepOrder) {
  // Counts the connections it gets, which lets the test prove that a faulty request is refused
  // before any network traffic.
  test::ClosingPort server;
  // The "/x" added to the variable's value makes it an invalid host name, so the request fails
  // before connecting. The unique part can then be searched for in the error.
  const std::string secret_host = unique_value("kx-mail-host");
  test::ScopedEnv host_secret("KX_MAIL_CMD_TEST_HOST", secret_host + "/x");
  const Json reachable = smtp("127.0.0.1", server.port(), "none");
  // Three characters do not fill a base64 group of four, so decoding this content fails.
  const Json bad_attachment = {{"filename", "f.pdf"}, {"content_b64", "abc"}, {"content_type", "application/pdf"}};
  // Taken together the rows fix this order: sender, TO, CC, BCC, subject, attachments, the need
  // for at least one recipient, and last the host name.
  struct Case {
    const char* name;
    Json change;  // merged into a valid request
    std::string error;
  } cases[] = {
      {"sender before TO", {{"from", "nobody"}, {"to", {"bad@"}}}, "Invalid sender address: missing '@'"},
      {"TO before CC", {{"to", {"ok@x.y", "bad@"}}, {"cc", {"a b@x.y"}}}, "Invalid TO 'bad@': empty domain"},
      {"empty TO entry", {{"to", {""}}}, "Invalid TO '': empty address"},
      {"CC after valid TO, before BCC", {{"cc", {"a b@x.y"}}, {"bcc", {"x"}}},
       "Invalid CC 'a b@x.y': invalid character ' '"},
      {"line break in an address", {{"bcc", {"x@y.z\r\nBcc: eve@example.com"}}, {"subject", "a\nb"}},
       "Invalid BCC 'x@y.z\r\nBcc: eve@example.com': line break in address"},
      {"CR in the subject before the body", {{"subject", "Hi\rX-Injected: 1"}, {"attachments", {bad_attachment}}},
       "Invalid subject: line break in subject"},
      {"LF in the subject", {{"subject", "Hi\nBcc: eve@example.com"}}, "Invalid subject: line break in subject"},
      {"body before the recipients", {{"to", Json::array()}, {"attachments", {bad_attachment}}},
       "Attachment 'f.pdf' invalid base64: "},
      {"no recipient before the connection", {{"to", Json::array()}, {"smtp", smtp("a/b", 25, "ssl")}},
       "Email build error: no recipient in TO, CC or BCC"},
      {"host for TLS", {{"smtp", smtp("a/b", server.port(), "ssl")}}, "TLS error: invalid host name 'a/b'"},
      {"host for STARTTLS", {{"smtp", smtp("evil@127.0.0.1", server.port(), "starttls")}},
       "STARTTLS error: invalid host name 'evil@127.0.0.1'"},
      {"host from a secret, masked", {{"smtp", smtp("${KX_MAIL_CMD_TEST_HOST}", server.port(), "none")}},
       "SMTP send failed: invalid host name '***'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh valid request for each case. `update` replaces whole top-level fields
    // and does not join lists, so an empty "to" really leaves no recipient, and a changed "smtp"
    // drops the reachable server.
    Json request = mail_request(reachable, "order");
    request.update(c.change);
    auto r = invoke_command("mail_send", {{"request", request}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(r.error().find(secret_host), std::string::npos) << r.error();
  }
  // Covers all the cases at once. It has to stand before the next send, which does reach the
  // server and raises the count to 1.
  EXPECT_EQ(server.accepted(), 0);

  // One attempt, no retry: a server that drops the connection is answered at once.
  auto dropped = invoke_command("mail_send", {{"request", mail_request(reachable, "dropped")}});
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().starts_with("SMTP send failed: ")) << dropped.error();
  // A second attempt would have raised this to 2.
  EXPECT_EQ(server.accepted(), 1);

  // The sender alone is given; the answer names `smtp` as the missing field, although other fields
  // are absent too.
  auto missing = invoke_command("mail_send", {{"request", {{"from", "a@b.c"}}}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `request` for command `mail_send`: missing field `smtp`");
}

// As a user's program: the directory and the mail sinks are reached over TLS when their CA
// is in the system's store, and refused when another CA is there instead.
TEST(TlsCommands, TrustTheSystemStore) {
  KX_LDAP_SERVER;
  KX_SERVICE_ENV(smtp_host, "KX_TEST_SMTP_HOST", "mail");
  KX_SERVICE_ENV(smtps_port, "KX_TEST_SMTP_TLS_PORT", "mail");
  KX_SERVICE_ENV(starttls_port, "KX_TEST_SMTP_STARTTLS_PORT", "mail");
  // Provides `trusted`, which tells the checks at the end which of the two outcomes to expect.
  // This test sets no CA file override, since that would take the decision away from the system's
  // store.
  KX_UNDER_SYSTEM_TRUST(trusted);
  // The error text, or empty when the command reached the server.
  auto ldap = [&](const std::string& port, const char* mode) -> std::string {
    auto r = invoke_command("ldap_test", {{"connection", ldap_connection(port, mode, bind_dn, bind_pw)}});
    // Failures can arrive on two levels, as an error of the command or as `ok` false. The added
    // prefix keeps the first kind from matching an expected refusal, so it fails the test with or
    // without the CA.
    if (!r) return "command failed: " + r.error();
    return r->at("ok").get<bool>() ? "" : r->at("message").get<std::string>();
  };
  // Here a refusal is the command's own error, so it can be returned as it is.
  auto mail = [&](const std::string& port, const char* security) -> std::string {
    auto r = invoke_command(
        "mail_send",
        {{"request", mail_request(smtp(smtp_host, static_cast<std::uint16_t>(std::stoi(port)), security),
                                  mail_token("trust"))}});
    return r ? "" : r.error();
  };
  // The commands run while this table is being filled, one per row; the loop afterwards only
  // judges the texts they returned.
  struct Case {
    const char* name;
    std::string error;
    std::string refusal;  // the start of the error without the CA
  } cases[] = {
      {"ldap_test ldaps", ldap(ldaps_port, "ldaps"),
       "LDAP: connection to ldaps://127.0.0.1:" + ldaps_port + " failed"},
      {"ldap_test StartTLS", ldap(port, "starttls"),
       "LDAP: connection to ldap://127.0.0.1:" + port + " failed"},
      {"mail_send implicit TLS", mail(smtps_port, "ssl"), "SMTP send failed: "},
      {"mail_send STARTTLS", mail(starttls_port, "starttls"), "SMTP send failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (trusted) {
      EXPECT_EQ(c.error, "");
    } else {
      EXPECT_TRUE(c.error.starts_with(c.refusal)) << c.error;
    }
  }
}

}  // namespace ldap_mail_commands_test
}  // namespace kx
