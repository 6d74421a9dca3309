// The mail sink and its settings pieces: placeholders, bodies, recipients and
// attachments from rows, then per-row and batch sending through the dispatcher to the
// test SMTP sink, read back with a mail parser.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connect/tls/tls_trust.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/dispatch_run.hpp"
#include "nodes/messaging/mail_pieces.hpp"
#include "nodes/row_node_harness.hpp"
#include "nodes/settings_probe_run.hpp"
#include "support/mail_capture.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace mail_sink_test {

using test::dispatch_node;
using test::error_of;
using test::render_row;
using test::text_row;
using testing_util::captured_mails;
using testing_util::mail_header;
using testing_util::mail_token;

Value text(std::string s) { return Value(std::move(s)); }

NodeSpec spec_of(Json props) { return *build_node_spec(Json{{"props", std::move(props)}}); }
MailPieceSettings pieces_of(Json props) { return mail_piece_settings(spec_of(std::move(props))); }

TEST(MailPieces, ExpandBraces) {
  const Row row = text_row({{"id", Value(std::int64_t{12})}, {"name", text("Ann")}, {"città", text("Roma")}});
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Order {id} for {name}", "Order 12 for Ann"},
      {"{missing}!", "!"},
      {"{} {first name} {a.b}", "{} {first name} {a.b}"},
      {"lone { brace", "lone { brace"},
      {"{città}", "Roma"},
      {"{{id}}", "{12}"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_braces(c.in, row), c.out) << c.in;
}

TEST(MailPieces, BodyRecipientsAttachmentAndServer) {
  const Row row = text_row({{"content", text("  <p>hi</p>")},
                            {"note", text("1 < 2")},
                            {"email", text(" x@y.z ,, w@y.z")},
                            {"lines", text("a@y.z\nb@y.z")},
                            {"pdf", text("aGk=")},
                            {"empty", text("")},
                            {"n", text("7")}});
  auto body = [&](Json props) { return mail_body(pieces_of(std::move(props)), row); };
  EXPECT_EQ(body({}).html, "  <p>hi</p>");
  EXPECT_EQ(body({{"bodyField", "note"}}).text, "1 < 2");
  EXPECT_EQ(body({{"bodyField", "none"}}).text, "");
  EXPECT_FALSE(body({{"bodyField", "none"}}).html.has_value());
  EXPECT_EQ(body({{"bodySource", "template"}, {"bodyTemplate", "<b>{n}</b>"}}).html, "<b>7</b>");
  EXPECT_EQ(body({{"bodySource", "plain"}, {"bodyText", "n={n}"}}).text, "n=7");
  const MailBody none = body({{"bodySource", "Plain"}});
  EXPECT_FALSE(none.html || none.text);

  using List = std::vector<std::string>;
  auto to = [&](Json props) { return mail_recipients(pieces_of(std::move(props)), row).to; };
  EXPECT_EQ(to({{"toEmails", "a@y.z, b@y.z\nc@y.z,,"}}), (List{"a@y.z", "b@y.z", "c@y.z"}));
  EXPECT_EQ(to({{"toEmails", "a@y.z;b@y.z"}}), (List{"a@y.z;b@y.z"}));
  EXPECT_EQ(to({{"toMode", "field"}}), (List{"x@y.z", "w@y.z"}));
  EXPECT_EQ(to({{"toMode", "field"}, {"toField", "lines"}}), (List{"a@y.z\nb@y.z"}));
  EXPECT_EQ(to({{"toMode", "both"}, {"toEmails", "s@y.z"}}), (List{"s@y.z", "x@y.z", "w@y.z"}));
  EXPECT_EQ(to({{"toMode", "Field"}}), List{});
  const MailRecipients copies = mail_recipients(pieces_of({{"ccEmails", "c@y.z"}, {"bccEmails", "d@y.z\ne@y.z"}}), row);
  EXPECT_EQ(copies.cc, List{"c@y.z"});
  EXPECT_EQ(copies.bcc, (List{"d@y.z", "e@y.z"}));

  EXPECT_FALSE(mail_attachment(pieces_of({}), row).has_value());
  EXPECT_FALSE(mail_attachment(pieces_of({{"attachmentField", "empty"}}), row).has_value());
  EXPECT_FALSE(mail_attachment(pieces_of({{"attachmentField", "absent"}}), row).has_value());
  auto a = mail_attachment(pieces_of({{"attachmentField", "pdf"}}), row);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->filename, "attachment.pdf");
  EXPECT_EQ(a->content_type, "application/pdf");
  EXPECT_EQ(a->content_b64, "aGk=");
  EXPECT_EQ(mail_attachment(pieces_of({{"attachmentField", "pdf"}, {"attachmentName", "r{n}.pdf"}}), row)->filename,
            "r7.pdf");

  for (const auto& [value, port] : {std::pair{Json("2525"), 2525}, {Json(2525), 2525}, {Json("+25"), 25},
                                    {Json("abc"), 587}, {Json(70000), 587}}) {
    EXPECT_EQ(smtp_settings(spec_of({{"smtpPort", value}})).port, port) << value.dump();
  }
  const SmtpConfig d = smtp_settings(spec_of({}));
  EXPECT_EQ(d.host, "localhost");
  EXPECT_EQ(d.security, "starttls");
}

struct Sink {
  std::string host, port, maildir;
  Json props(Json extra) const {
    Json p{{"smtpHost", host}, {"smtpPort", port}, {"smtpSecurity", "none"}, {"fromEmail", "kx@example.com"},
           {"retryCount", 0}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
};

#define KX_SINK(s)                                               \
  KX_SERVICE_ENV(s##_host, "KX_TEST_SMTP_HOST", "mail");         \
  KX_SERVICE_ENV(s##_port, "KX_TEST_SMTP_PORT", "mail");         \
  KX_SERVICE_ENV(s##_dir, "KX_TEST_SMTP_MAILDIR", "mail");       \
  const Sink s{s##_host, s##_port, s##_dir}

std::string field(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  return v == nullptr ? "<absent>" : value_to_text(*v);
}

TEST(MailSink, PerRowMailsSkipsAndErrors) {
  KX_SINK(sink);
  const std::string token = mail_token("rows");
  const Json props = sink.props({{"toMode", "field"},
                                 {"subject", token + " #{n}"},
                                 {"bodySource", "plain"},
                                 {"bodyText", "Hello {name}"},
                                 {"bccEmails", "audit@example.com"}});
  auto rows = [&] {
    return std::vector<Row>{text_row({{"n", text("1")}, {"name", text("Ann")}, {"email", text("ann@example.com")}}),
                            text_row({{"n", text("2")}, {"name", text("Nobody")}}),
                            text_row({{"n", text("3")}, {"name", text("Bad")}, {"email", text("bad@")}}),
                            text_row({{"n", text("4")}, {"name", text("Cy")}, {"email", text("cy@example.com")}})};
  };
  auto run = dispatch_node("mail_sink", "m1", props, nullptr, rows());
  ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
  ASSERT_EQ(run.rows.size(), 1u);
  EXPECT_EQ(field(run.rows[0], "_mail_sent"), "2");
  EXPECT_EQ(field(run.rows[0], "_mail_errors"), "1");
  EXPECT_EQ(field(run.rows[0], "provider"), "smtp");
  EXPECT_EQ(run.outcome->rows_in, 4u);
  EXPECT_EQ(run.outcome->rows_out, 1u);
  EXPECT_EQ(run.outcome->rows_rejected, 1u);
  EXPECT_EQ(test::log_messages(run.run_id),
            (std::vector<std::string>{"MailSink [smtp] — mode per_row · 4 rows",
                                      "MailSink: row with no recipient — skipped",
                                      "MailSink: send error to bad@ — Invalid TO 'bad@': empty domain",
                                      "MailSink: 2 emails sent, 1 errors"}));
  auto mails = captured_mails(sink.maildir, "plain", token, 2);
  ASSERT_TRUE(mails.has_value());
  EXPECT_EQ(mail_header((*mails)[0], "Subject"), token + " #1");
  EXPECT_EQ(mail_header((*mails)[0], "From"), "Kestrel <kx@example.com>");
  EXPECT_EQ((*mails)[0].parsed["parts"][0]["text"], "Hello Ann");
  EXPECT_EQ((*mails)[1].envelope["rcpt_tos"], Json({"cy@example.com", "audit@example.com"}));
  EXPECT_EQ(mail_header((*mails)[1], "Bcc"), std::nullopt);

  Json stop = props;
  stop["onError"] = "stop";
  stop["subject"] = mail_token("stop");
  auto stopped = dispatch_node("mail_sink", "m1", stop, nullptr, rows());
  EXPECT_EQ(error_of(stopped), "mail_sink m1: send failed — Invalid TO 'bad@': empty domain");
  EXPECT_TRUE(stopped.rows.empty());
  EXPECT_EQ(test::events_of<NodeFailed>(stopped.run_id).size(), 1u);
}

TEST(MailSink, BatchMailFromFirstRow) {
  KX_SINK(sink);
  const std::string token = mail_token("batch");
  auto run = dispatch_node(
      "mail_sink", "m2",
      sink.props({{"sendMode", "batch"}, {"toMode", "field"}, {"toField", "to"},
                  {"subject", "{title}"}, {"fromName", ""}, {"attachmentField", "file"},
                  {"attachmentName", "{title}.txt"}, {"attachmentMime", "text/plain"}, {"priority", "low"}}),
      nullptr,
      std::vector<Row>{text_row({{"to", text("ann@example.com")},
                                 {"title", text(token + "\r\nX-Injected: yes")},
                                 {"content", text("first")},
                                 {"file", text("b25l")}}),
                       text_row({{"to", text("other@example.com")}, {"title", text("no")}, {"content", text("<p>2</p>")}}),
                       text_row({{"content", text("third")}, {"file", text("dHdv")}})});
  ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
  EXPECT_EQ(field(run.rows[0], "_mail_sent"), "1");
  auto mails = captured_mails(sink.maildir, "plain", token);
  ASSERT_TRUE(mails.has_value());
  const auto& m = mails->front();
  EXPECT_EQ(m.envelope["rcpt_tos"], Json({"ann@example.com"}));
  EXPECT_EQ(mail_header(m, "From"), "kx@example.com");
  EXPECT_EQ(mail_header(m, "Subject"), token + "  X-Injected: yes");
  EXPECT_EQ(mail_header(m, "X-Injected"), std::nullopt);
  EXPECT_EQ(mail_header(m, "X-Priority"), "5 (Lowest)");
  EXPECT_EQ(m.parsed["tree"], "multipart/mixed(multipart/alternative(text/plain,text/html),text/plain)");
  EXPECT_EQ(m.parsed["parts"][0]["text"], "first\n---\nthird");
  EXPECT_EQ(m.parsed["parts"][1]["text"], "<p>2</p>");
  EXPECT_EQ(m.parsed["parts"][2]["filename"], token + "  X-Injected: yes.txt");
  EXPECT_EQ(m.parsed["parts"][2]["base64"], "b25l");
}

TEST(MailSink, NothingToSend) {
  struct Case {
    const char* name;
    Json props;
    std::optional<std::vector<Row>> input;
    std::string summary;  // rendered; empty: the node fails with `error`
    std::string error;
  } cases[] = {
      {"no input", Json{{"provider", "sendgrid"}}, std::nullopt,
       "_mail_sent=Int:0,_mail_errors=Int:0,provider=String:sendgrid"},
      {"other provider", Json{{"provider", "SMTP"}}, std::vector<Row>{text_row({}), text_row({})},
       "_mail_sent=Int:0,_mail_errors=Int:0,provider=String:SMTP,_mail_skipped=Int:2"},
      {"no sender", Json::object(), std::vector<Row>{text_row({})}, "", "mail_sink m3: sender email not configured"},
      {"no sender, no input", Json::object(), std::nullopt, "", "mail_sink m3: sender email not configured"},
      {"batch without recipient", Json{{"fromEmail", "a@b.c"}, {"sendMode", "batch"}},
       std::vector<Row>{text_row({})}, "_mail_sent=Int:0,_mail_errors=Int:0,provider=String:smtp"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = dispatch_node("mail_sink", "m3", c.props, nullptr, c.input);
    if (c.summary.empty()) {
      EXPECT_EQ(error_of(run), c.error);
      continue;
    }
    ASSERT_TRUE(run.outcome.has_value()) << error_of(run);
    ASSERT_EQ(run.rows.size(), 1u);
    const std::string rendered = render_row(run.rows[0]);
    std::string without_time = rendered;
    without_time.erase(without_time.find(",completed_at="), without_time.find(",", without_time.find(",completed_at=") + 1) -
                                                               without_time.find(",completed_at="));
    EXPECT_EQ(without_time, c.summary);
  }
}

// Every setting is read before any row or connection, with the defaults the run
// applies (the subject's by send mode); a missing sender refuses the start.
TEST(MailSink, ReadsItsSettingsFirst) {
  using test::read_defaults;
  using Defaults = std::vector<std::string>;
  const Json sender{{"fromEmail", "kx@example.com"}};
  auto per_row = test::probe_node("mail_sink", Json{{"props", sender}});
  ASSERT_TRUE(test::probe_ended(per_row, ""));
  const std::pair<const char*, Defaults> expected[] = {
      {"smtpHost", {"localhost"}}, {"smtpPort", {"587"}},           {"smtpSecurity", {"starttls"}},
      {"smtpPass", {""}},          {"subject", {"Notification"}},       {"fromName", {"Kestrel"}},
      {"toMode", {"static"}},      {"toField", {"email"}},          {"bodySource", {"field"}},
      {"bodyField", {"content"}},  {"attachmentName", {"attachment.pdf"}}, {"retryCount", {"2"}},
  };
  for (const auto& [key, defaults] : expected) EXPECT_EQ(read_defaults(per_row.reading.props, key), defaults) << key;

  Json batch_props = sender;
  batch_props["sendMode"] = "batch";
  auto batch = test::probe_node("mail_sink", Json{{"props", batch_props}});
  EXPECT_EQ(read_defaults(batch.reading.props, "subject"), Defaults{"Report"});

  test::probe_ended(test::probe_node("mail_sink", Json{{"props", Json::object()}}),
                    "mail_sink n1: sender email not configured");
}

// An SMTP password naming a secret that nothing holds fails the node before it
// connects: the mail that the sink would take (it asks for no login) never arrives.
TEST(MailSink, UnresolvedPasswordSendsNothing) {
  KX_SINK(sink);
  const std::string token = mail_token("secret");
  auto run = dispatch_node("mail_sink", "m4",
                           sink.props({{"toEmails", "ann@example.com"}, {"subject", token},
                                       {"smtpPass", "${KX_MAIL_TEST_UNSET_SECRET}"}}),
                           nullptr, std::vector<Row>{text_row({{"content", text("hello")}})});
  EXPECT_EQ(error_of(run),
            "mail_sink m4: secret KX_MAIL_TEST_UNSET_SECRET is not set: store it in the keyring or set the "
            "environment variable KX_MAIL_TEST_UNSET_SECRET");
  EXPECT_FALSE(captured_mails(sink.maildir, "plain", token, 1, std::chrono::milliseconds(0), false).has_value());
}

}  // namespace mail_sink_test
}  // namespace kx
