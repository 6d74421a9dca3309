// Mail assembly and SMTP sending against the test sinks: mailbox reading, the MIME
// body read back by a real mail parser, header safety, every transport mode, logins,
// refusals that never fall back to plain text, and the retry pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "connect/mail/mail_body.hpp"
#include "connect/mail/mailbox.hpp"
#include "connect/mail/smtp_send.hpp"
#include "connect/tls/tls_trust.hpp"
#include "engine/text/base64.hpp"
#include "support/closing_port.hpp"
#include "support/free_port.hpp"
#include "support/mail_capture.hpp"
#include "support/test_services.hpp"
#include "support/trust_reset.hpp"

namespace kx {
namespace {

using testing_util::captured_mails;
using testing_util::mail_header;
using testing_util::mail_token;

TEST(Mailbox, ParsesStrictly) {
  // Quotes around a name are removed and \" inside it becomes a plain quote. A comma in a name is
  // accepted only inside quotes. Names may hold non-ASCII letters, addresses may not. A line break
  // is refused, as it could begin another header. A missing ">" gives the same error as text after
  // it.
  struct Case {
    std::string in;
    std::string name, address;  // address empty: an error starting with `name`
  } cases[] = {
      {"ann@example.com", "", "ann@example.com"},
      {"  Ann Lee <ann@example.com> ", "Ann Lee", "ann@example.com"},
      {R"("Lee, Ann \"A\"" <ann@example.com>)", R"(Lee, Ann "A")", "ann@example.com"},
      {"Zoë Ølsen <zoe@example.com>", "Zoë Ølsen", "zoe@example.com"},
      {"<first.last+tag@sub.example.com>", "", "first.last+tag@sub.example.com"},
      {R"("john doe"@example.com)", "", R"("john doe"@example.com)"},
      {"x@[127.0.0.1]", "", "x@[127.0.0.1]"},
      {"", "empty address", ""},
      {"ann.example.com", "missing '@'", ""},
      {"ann@", "empty domain", ""},
      {"ann@exa mple.com", "invalid domain 'exa mple.com'", ""},
      {"ann..lee@example.com", "invalid local part 'ann..lee'", ""},
      {"a(b)@example.com", "invalid character '('", ""},
      {"Ann <ann@example.com", "text after the address in angle brackets", ""},
      {"Ann <ann@example.com> x", "text after the address in angle brackets", ""},
      {"Lee, Ann <ann@example.com>", "invalid character ','", ""},
      {"ann@example.com\r\nBcc: eve@example.com", "line break in address", ""},
      {"zoë@example.com", "non-ASCII character in address", ""},
      {"\"open <a@b.c>", "unterminated quoted string", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto m = parse_mailbox(c.in);
    if (c.address.empty()) {
      ASSERT_FALSE(m.has_value()) << m->address;
      // The whole message is compared, so a change of wording shows up here.
      EXPECT_EQ(m.error(), c.name);
    } else {
      ASSERT_TRUE(m.has_value()) << m.error();
      EXPECT_EQ(m->display_name, c.name);
      EXPECT_EQ(m->address, c.address);
    }
  }
  // A name is quoted only if it needs it: "Ann Lee" stays bare, while a comma or a quote brings
  // quotes and backslashes.
  EXPECT_EQ(mailbox_header_text({"Ann Lee", "a@b.c"}), "Ann Lee <a@b.c>");
  EXPECT_EQ(mailbox_header_text({"Lee, \"A\"", "a@b.c"}), R"("Lee, \"A\"" <a@b.c>)");
  // A header must be ASCII, so the name becomes a base64 encoded word: the bytes 5A 6F C3 AB of
  // "Zoë" give "Wm/Dqw==". The address stays outside it.
  EXPECT_EQ(mailbox_header_text({"Zoë", "a@b.c"}), "=?UTF-8?B?Wm/Dqw==?= <a@b.c>");
}

// Turns a MIME tree into one line by recursion, so that a test can compare nesting, order and
// content at once. A container becomes type(child,child), an attachment type[filename:decoded
// body], and a part without a filename just its type.
std::string structure(const MimePart& p) {
  if (p.parts.empty()) return p.filename ? fmt::format("{}[{}:{}]", p.content_type, *p.filename, p.body) : p.content_type;
  std::string out = p.content_type + "(";
  for (std::size_t i = 0; i < p.parts.size(); ++i) out += (i ? "," : "") + structure(p.parts[i]);
  return out + ")";
}

TEST(MailBody, Structure) {
  using Att = std::vector<MailAttachmentRequest>;
  const std::string plain = "text/plain; charset=utf-8", html = "text/html; charset=utf-8";
  // The text part comes before the HTML part. An empty text still counts as given, and with
  // neither a text part is made anyway. Attachments wrap the whole in multipart/mixed. An empty
  // type becomes application/octet-stream, and so does one with a line break, which could
  // otherwise add a Bcc header. "AAE=" decodes to the bytes 00 01, hence the explicit length in
  // the expected string.
  struct Case {
    const char* name;
    std::optional<std::string> html, text;
    Att attachments;
    std::string want;
  } cases[] = {
      {"text only", std::nullopt, "hi", {}, "multipart/alternative(" + plain + ")"},
      {"neither", std::nullopt, std::nullopt, {}, "multipart/alternative(" + plain + ")"},
      {"html only", "<p>x</p>", std::nullopt, {}, "multipart/alternative(" + html + ")"},
      {"both, empty text", "<p>x</p>", "", {}, "multipart/alternative(" + plain + "," + html + ")"},
      {"attachments",
       std::nullopt,
       "t",
       {{"a.bin", "AAE=", ""}, {"b.png", "", "image/png"}, {"c.txt", "aGk=", "text/plain; charset=\"x\""},
        {"d", "aGk=", "text/plain\r\nBcc: x@y.z"}},
       "multipart/mixed(multipart/alternative(" + plain +
           "),application/octet-stream[a.bin:" + std::string("\0\1", 2) +
           "],image/png[b.png:],text/plain; charset=\"x\"[c.txt:hi],application/octet-stream[d:hi])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = build_mail_body(c.html, c.text, c.attachments);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_EQ(structure(*body), c.want);
  }
  // The first attachment is valid, so the error must name the second. A trailing newline is enough
  // to refuse the base64: attachments are not trimmed, unlike the binary body of an HTTP request.
  const Att bad{{"ok.txt", "aGk=", "text/plain"}, {"second.pdf", "aGk=\n", "application/pdf"}};
  auto failed = build_mail_body(std::nullopt, "t", bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().rfind("Attachment 'second.pdf' invalid base64: ", 0), 0u) << failed.error();
}

// What the tests need of the mail server apart from its ports. The maildir is where captured_mails
// looks for what has arrived.
struct Smtp {
  std::string host, maildir, user, password;
};

// Declares variables in the calling test, so it cannot be wrapped in a block; the names are built
// from s to keep them apart. It also sets the test CA for the process. The local struct's
// destructor clears that again on every way out of the test, including a failed ASSERT. The last
// declaration has no semicolon, as the caller writes it.
#define KX_SMTP(s)                                                    \
  KX_SERVICE_ENV(s##_host, "KX_TEST_SMTP_HOST", "mail");              \
  KX_SERVICE_ENV(s##_dir, "KX_TEST_SMTP_MAILDIR", "mail");            \
  KX_SERVICE_ENV(s##_user, "KX_TEST_SMTP_USER", "mail");              \
  KX_SERVICE_ENV(s##_pw, "KX_TEST_SMTP_PASSWORD", "mail");            \
  KX_SERVICE_ENV(s##_ca, "KX_TEST_CA_FILE", "mail");                  \
  tls_set_ca_file_override(s##_ca);                                   \
  struct s##_Reset {                                                  \
    ~s##_Reset() { tls_set_ca_file_override(""); }                    \
  } s##_reset;                                                        \
  const Smtp s{s##_host, s##_dir, s##_user, s##_pw}

// The token goes into subject and text, and is what a test later passes to captured_mails to find
// its own mail among the others. A test that changes the subject has to keep the token in it.
MailSendRequest simple_mail(const std::string& token, SmtpConfig smtp) {
  MailSendRequest r;
  r.smtp = std::move(smtp);
  r.from = "Kestrel <kestrel@example.com>";
  r.to = {"ann@example.com"};
  r.subject = token;
  r.text = "body " + token;
  return r;
}

TEST(SmtpSend, TransportModesAndLogins) {
  KX_SMTP(smtp);
  KX_SERVICE_ENV(plain, "KX_TEST_SMTP_PORT", "mail");
  KX_SERVICE_ENV(starttls, "KX_TEST_SMTP_STARTTLS_PORT", "mail");
  KX_SERVICE_ENV(auth, "KX_TEST_SMTP_AUTH_PORT", "mail");
  KX_SERVICE_ENV(auth_starttls, "KX_TEST_SMTP_AUTH_STARTTLS_PORT", "mail");
  KX_SERVICE_ENV(implicit, "KX_TEST_SMTP_TLS_PORT", "mail");
  auto port = [](const std::string& p) { return static_cast<std::uint16_t>(std::stoi(p)); };
  // Failing cases leave out the last two members and take their defaults. "SSL" is not the known
  // mode "ssl" and is sent with STARTTLS, so a misspelt mode never leads to plain text. LDAP
  // connections differ here: they refuse an unknown mode. STARTTLS against a server that does not
  // offer it must fail instead of going on unencrypted.
  struct Case {
    const char* name;
    SmtpConfig config;
    std::string sink;   // empty: the send fails
    std::string error;  // its start
    bool tls = false;
    std::string auth_user;
  } cases[] = {
      {"none", {smtp.host, port(plain), "", "", "none"}, "plain", "", false, ""},
      {"starttls", {smtp.host, port(starttls), "", "", "starttls"}, "starttls", "", true, ""},
      {"unknown mode means STARTTLS", {smtp.host, port(starttls), "", "", "SSL"}, "starttls", "", true, ""},
      {"implicit TLS", {smtp.host, port(implicit), "", "", "ssl"}, "tls", "", true, ""},
      {"login over plain", {smtp.host, port(auth), smtp.user, smtp.password, "none"}, "auth", "", false, smtp.user},
      {"login after STARTTLS", {smtp.host, port(auth_starttls), smtp.user, smtp.password, "starttls"},
       "auth-starttls", "", true, smtp.user},
      {"no STARTTLS offered: no fallback", {smtp.host, port(plain), "", "", "starttls"}, "",
       "SMTP send failed: "},
      {"STARTTLS required by the server", {smtp.host, port(starttls), "", "", "none"}, "", "SMTP send failed: "},
      {"login required", {smtp.host, port(auth), "", "pw-without-user", "none"}, "", "SMTP send failed: "},
      {"wrong password", {smtp.host, port(auth), smtp.user, "Sw0rdf1sh-wrong", "none"}, "",
       "SMTP send failed: Login denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A token for each case, so that a mail from an earlier case cannot satisfy this one.
    const std::string token = mail_token("mode");
    auto sent = send_mail(simple_mail(token, c.config));
    if (c.sink.empty()) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().rfind(c.error, 0), 0u) << sent.error();
      // The password must not show in the error. Searching for an empty string would succeed at
      // position 0 and fail the check, so for an empty password a byte that no message should
      // contain is searched instead.
      EXPECT_EQ(sent.error().find(c.config.password.empty() ? "\x01" : c.config.password), std::string::npos);
      continue;
    }
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // Success from send_mail is not enough: the mail must also have arrived at the expected sink,
    // which shows the port and mode really used.
    auto mails = captured_mails(smtp.maildir, c.sink, token, 1, std::chrono::seconds(5), false);
    ASSERT_TRUE(mails.has_value());
    // Refers into mails, which must outlive it. The envelope is what the server recorded, so tls
    // and auth_user are its view of the session and not the client's.
    const auto& env = mails->front().envelope;
    EXPECT_EQ(env["tls"].get<bool>(), c.tls);
    // Null means no login took place and is compared as an empty user.
    EXPECT_EQ(env["auth_user"].is_null() ? "" : env["auth_user"].get<std::string>(), c.auth_user);
  }

  tls_set_ca_file_override(std::getenv("KX_TEST_UNTRUSTED_CA_FILE"));
  // Both ways into TLS must refuse the certificate now that another CA is set. The override stays
  // until the guard declared by KX_SMTP clears it.
  for (const auto& [mode, p] : {std::pair{"ssl", implicit}, std::pair{"starttls", starttls}}) {
    auto untrusted = send_mail(simple_mail(mail_token("untrusted"), {smtp.host, port(p), "", "", mode}));
    ASSERT_FALSE(untrusted.has_value()) << mode;
    EXPECT_EQ(untrusted.error().rfind("SMTP send failed: ", 0), 0u) << untrusted.error();
  }
}

TEST(SmtpSend, MessageReadBackByAMailParser) {
  KX_SMTP(smtp);
  KX_SERVICE_ENV(plain, "KX_TEST_SMTP_PORT", "mail");
  const std::string token = mail_token("mime");
  MailSendRequest r = simple_mail(token, {smtp.host, static_cast<std::uint16_t>(std::stoi(plain)), "", "", "none"});
  r.from = "Zoë Ølsen <zoe@example.com>";
  r.to = {"Ann <ann@example.com>", "bob@example.com"};
  r.cc = {"\"Lee, Carl\" <carl@example.com>"};
  r.bcc = {"hidden@example.com"};
  // A line break followed by a header name, as in a subject filled from foreign data. It must not
  // become a header of its own.
  r.subject = "Grüße " + token + "\r\nBcc: injected@example.com";
  // Three things that transfer can damage: a line with a single dot, which ends the message in
  // SMTP unless it is escaped, a line of 133 characters, and "=", the escape character of
  // quoted-printable.
  r.text = "line one\n.\nline three with a long tail " + std::string(100, 'x') + " =end\n";
  r.html = "<p>" + token + "</p>";
  std::string bytes;
  // All 256 byte values, including NUL, CR and LF, so that any change made to the attachment in
  // transit shows up.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The file name is not ASCII and must survive encoding. "not a type" has no slash and is sent as
  // application/octet-stream.
  r.attachments = {{"données.bin", "", "application/x-kx"}, {"plain.txt", "aGVsbG8=", "not a type"}};
  {
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    r.attachments[0].content_b64 = base64_encode(raw);
  }
  r.priority = "high";
  ASSERT_TRUE(send_mail(r).has_value());
  // The token still stands in the changed subject, and the text of the HTML part.
  auto mails = captured_mails(smtp.maildir, "plain", token);
  ASSERT_TRUE(mails.has_value());
  const auto& m = mails->front();
  ASSERT_TRUE(m.parsed.is_object()) << m.raw;
  EXPECT_EQ(m.parsed["tree"],
            "multipart/mixed(multipart/alternative(text/plain,text/html),application/x-kx,application/octet-stream)");
  // CR and LF have each become a space, hence the two spaces. The rest of the injected line is now
  // harmless subject text.
  EXPECT_EQ(mail_header(m, "Subject"), "Grüße " + token + "  Bcc: injected@example.com");
  EXPECT_EQ(mail_header(m, "From"), "Zoë Ølsen <zoe@example.com>");
  EXPECT_EQ(mail_header(m, "To"), "Ann <ann@example.com>, bob@example.com");
  EXPECT_EQ(mail_header(m, "Cc"), "\"Lee, Carl\" <carl@example.com>");
  // Bcc recipients get the mail through the envelope only. Neither a header nor the raw message
  // may mention them, or the others could read their addresses.
  EXPECT_EQ(mail_header(m, "Bcc"), std::nullopt);
  EXPECT_EQ(mail_header(m, "X-Priority"), "1 (Highest)");
  EXPECT_EQ(mail_header(m, "Importance"), "High");
  EXPECT_EQ(m.raw.find("hidden@example.com"), std::string::npos);
  // The envelope lists To, Cc and Bcc in this order, as bare addresses without display names.
  EXPECT_EQ(m.envelope["rcpt_tos"], Json({"ann@example.com", "bob@example.com", "carl@example.com",
                                          "hidden@example.com"}));
  EXPECT_EQ(m.envelope["mail_from"], "zoe@example.com");
  const Json& parts = m.parsed["parts"];
  // Only the four leaves are listed, not the two multipart containers around them.
  ASSERT_EQ(parts.size(), 4u);
  // The text must come back exactly, with its lone dot, its long line and its last newline.
  EXPECT_EQ(parts[0]["text"], *r.text);
  EXPECT_EQ(parts[1]["text"], *r.html);
  EXPECT_EQ(parts[2]["filename"], "données.bin");
  EXPECT_EQ(parts[2]["base64"], r.attachments[0].content_b64);
  EXPECT_EQ(parts[3]["filename"], "plain.txt");
  EXPECT_EQ(parts[3]["base64"], "aGVsbG8=");
  // SMTP lines end in CRLF. The loop visits each LF and looks at the byte before it; the ++at
  // steps past the one just found.
  for (std::size_t at = 0; (at = m.raw.find('\n', at)) != std::string::npos; ++at)
    ASSERT_EQ(m.raw[at - 1], '\r') << "bare LF at " << at;

  const std::string prio_token = mail_token("prio");
  // "low" is known, but "High" with a capital is not and gives no header, just like a missing
  // priority. Above, "high" gave "1 (Highest)".
  const std::pair<std::optional<std::string>, std::optional<std::string>> priorities[] = {
      {"low", "5 (Lowest)"}, {"High", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [priority, want] : priorities) {
    MailSendRequest p = simple_mail(prio_token, r.smtp);
    p.priority = priority;
    ASSERT_TRUE(send_mail(p).has_value());
  }
  // The three mails share one token and are compared by index, so they have to come back in the
  // order they were sent.
  auto got = captured_mails(smtp.maildir, "plain", prio_token, 3);
  ASSERT_TRUE(got.has_value());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(mail_header((*got)[i], "X-Priority"), priorities[i].second) << i;
}

TEST(SmtpSend, AddressAndBodyErrorsComeFirst) {
  // Nothing is expected to listen on port 1. If a send got as far as connecting, the error would
  // begin with "SMTP send failed: " and not with the expected text, so each case also proves that
  // checking comes first.
  const SmtpConfig nowhere{"127.0.0.1", 1, "", "", "none"};
  MailSendRequest r = simple_mail("t", nowhere);
  struct Case {
    const char* name;
    // Spoils one part of a valid mail. It works on a fresh copy for each case, so faults do not
    // add up.
    std::function<void(MailSendRequest&)> change;
    // The message names the field and repeats the address as given. In the "to" case the first
    // address is valid, so the error must pick the second.
    std::string error;
  } cases[] = {
      {"sender", [](MailSendRequest& m) { m.from = "nobody"; }, "Invalid sender address: missing '@'"},
      {"to", [](MailSendRequest& m) { m.to = {"ok@x.y", "bad@"}; }, "Invalid TO 'bad@': empty domain"},
      {"cc", [](MailSendRequest& m) { m.cc = {"a b@x.y"}; }, "Invalid CC 'a b@x.y': invalid character ' '"},
      {"bcc", [](MailSendRequest& m) { m.bcc = {"x@y.z\n"}; }, "Invalid BCC 'x@y.z\n': line break in address"},
      {"attachment", [](MailSendRequest& m) { m.attachments = {{"f.pdf", "abc", "application/pdf"}}; },
       "Attachment 'f.pdf' invalid base64: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSendRequest m = r;
    c.change(m);
    auto sent = send_mail(m);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().rfind(c.error, 0), 0u) << sent.error();
  }
}

using test::ClosingPort;

TEST(SmtpSend, RetriesWithGrowingPauses) {
  ClosingPort server;
  const MailSendRequest r = simple_mail("t", {"127.0.0.1", server.port(), "", "", "none"});
  const auto start = std::chrono::steady_clock::now();
  // 2 is the number of retries, not of attempts: one send plus two retries make the three
  // connections counted below.
  auto sent = send_mail_message(r, 2);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().rfind("SMTP send failed: ", 0), 0u) << sent.error();
  EXPECT_EQ(server.accepted(), 3);
  // The two pauses together take at least 1500 ms. There is no upper limit, so a slow machine does
  // not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));

  ClosingPort once;
  // With 0 retries there is still one attempt.
  EXPECT_FALSE(send_mail_message(simple_mail("t", {"127.0.0.1", once.port(), "", "", "none"}), 0).has_value());
  EXPECT_EQ(once.accepted(), 1);

  std::stop_source stop;
  // The stop is requested before the call. Though five retries are allowed, no connection may be
  // opened at all, and the error says "stopped" instead of giving a network failure.
  stop.request_stop();
  ClosingPort stopped;
  auto not_sent = send_mail_message(simple_mail("t", {"127.0.0.1", stopped.port(), "", "", "none"}), 5, stop.get_token());
  ASSERT_FALSE(not_sent.has_value());
  EXPECT_EQ(not_sent.error(), "SMTP send failed: stopped");
  EXPECT_EQ(stopped.accepted(), 0);
}

// A server that accepts and never greets holds a send only until the stop.
TEST(SmtpSend, StopEndsTheTransfer) {
  // The test CA, so that the TLS case waits on the handshake rather than on reading
  // the system's trust store (seconds under the sanitizers).
  KX_SERVICE_ENV(ca, "KX_TEST_CA_FILE", "mail");
  tls_set_ca_file_override(ca);
  // Lives to the end of the test, so that it covers a failed ASSERT inside the loop as well.
  const test::TrustReset reset_trust;
  // "none" and "starttls" wait for the server's greeting, "ssl" for its answer in the TLS
  // handshake, so the stop has to work in both kinds of waiting.
  for (const char* security : {"none", "starttls", "ssl"}) {
    SCOPED_TRACE(security);
    const test::SilentListener silent;
    std::stop_source stop;
    // Asks for the stop from another thread, as send_mail_message blocks this one. The 300 ms give
    // the send time to connect and start waiting.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto sent = send_mail_message(simple_mail("t", {"127.0.0.1", silent.port, "", "", security}), 2, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    // Must come before the first ASSERT: a failed one returns from the function, and destroying a
    // thread that is still joinable ends the whole program. It also keeps stop alive while the
    // thread uses it.
    stopper.join();
    ASSERT_FALSE(sent.has_value());
    // Two retries are allowed, but after a stop none may follow, and the stop is reported rather
    // than a timeout.
    EXPECT_EQ(sent.error(), "SMTP send failed: stopped");
    EXPECT_LT(took, std::chrono::seconds(3));  // the network limit is 60 s
  }
}

}  // namespace
}  // namespace kx
