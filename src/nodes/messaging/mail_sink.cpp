#include "nodes/messaging/mail_sink.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "connect/mail/smtp_send.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/ascii_text.hpp"
#include "nodes/arm_clock.hpp"
#include "engine/exec/preview_writes.hpp"
#include "nodes/messaging/mail_pieces.hpp"
#include "nodes/record_preview_writes.hpp"

namespace kx {
namespace {

constexpr std::uint64_t kMaxRetries = 5;

struct MailSinkSettings {
  std::string provider;
  std::string send_mode;
  std::string from_email;
  std::string sender;
  std::uint32_t retries = 2;
  std::string priority;
  std::string on_error;
  std::string subject;
  SmtpConfig smtp;
  MailPieceSettings pieces;
};

MailSinkSettings read_settings(const NodeSpec& spec) {
  MailSinkSettings s;
  s.provider = get_prop_str(spec, "provider", "smtp");
  s.send_mode = get_prop_str(spec, "sendMode", "per_row");
  s.from_email = get_prop_str(spec, "fromEmail", "");
  // An explicitly blank name sends the address alone; a missing one gives the default.
  const Json* name = get_prop(spec, "fromName");
  const bool blank = name != nullptr && name->is_string() && trim(name->get<std::string>()).empty();
  const std::string from_name = blank ? std::string() : get_prop_str(spec, "fromName", "Kestrel");
  s.sender = from_name.empty() ? s.from_email : fmt::format("{} <{}>", from_name, s.from_email);
  s.retries = static_cast<std::uint32_t>(std::min(get_prop_u64(spec, "retryCount", 2), kMaxRetries));
  s.priority = get_prop_str(spec, "priority", "normal");
  s.on_error = get_prop_str(spec, "onError", "continue");
  s.subject = get_prop_str(spec, "subject", s.send_mode == "batch" ? "Report" : "Notification");
  s.smtp = smtp_settings(spec);
  s.pieces = mail_piece_settings(spec);
  return s;
}

MailSendRequest request_for(const MailSinkSettings& s, MailRecipients recipients, const Row& first_row,
                            MailBody body) {
  MailSendRequest r;
  r.smtp = s.smtp;
  r.from = s.sender;
  r.to = std::move(recipients.to);
  r.cc = std::move(recipients.cc);
  r.bcc = std::move(recipients.bcc);
  r.subject = expand_braces(s.subject, first_row);
  r.html = std::move(body.html);
  r.text = std::move(body.text);
  if (auto a = mail_attachment(s.pieces, first_row)) r.attachments.push_back(std::move(*a));
  r.priority = s.priority;
  return r;
}

std::optional<std::string> joined(const std::vector<std::string>& parts, std::string_view separator) {
  if (parts.empty()) return std::nullopt;
  return join(parts, separator);
}

using MailLog = std::function<void(std::string_view level, std::string message)>;

// The mails the rows make, in sending order: one per row that has a recipient (a row
// without one is told to `log` and passed over), or in batch mode one for all.
std::vector<MailSendRequest> mail_messages(const MailSinkSettings& s, const std::vector<Row>& rows,
                                           const MailLog& log) {
  std::vector<MailSendRequest> messages;
  if (s.send_mode != "batch") {
    for (const Row& row : rows) {
      MailRecipients recipients = mail_recipients(s.pieces, row);
      if (recipients.to.empty()) {
        log("warn", "MailSink: row with no recipient — skipped");
        continue;
      }
      messages.push_back(request_for(s, std::move(recipients), row, mail_body(s.pieces, row)));
    }
    return messages;
  }
  MailRecipients recipients = mail_recipients(s.pieces, rows.front());
  if (recipients.to.empty()) {
    log("warn", "MailSink batch: no recipient");
    return messages;
  }
  std::vector<std::string> html, text;
  for (const Row& row : rows) {
    MailBody b = mail_body(s.pieces, row);
    if (b.html) html.push_back(std::move(*b.html));
    if (b.text) text.push_back(std::move(*b.text));
  }
  MailBody body{joined(html, "\n<hr/>\n"), joined(text, "\n---\n")};
  messages.push_back(request_for(s, std::move(recipients), rows.front(), std::move(body)));
  return messages;
}

// A mail as a preview shows it.
Row mail_write(const MailSendRequest& m) {
  Row write = preview_write_row({{"from", m.from}, {"to", join(m.to, ", ")}, {"cc", join(m.cc, ", ")},
                                 {"bcc", join(m.bcc, ", ")}, {"subject", m.subject}});
  row_insert(write, "text", m.text ? Value(*m.text) : Value());
  row_insert(write, "html", m.html ? Value(*m.html) : Value());
  std::vector<std::string> names;
  for (const MailAttachmentRequest& a : m.attachments) names.push_back(a.filename);
  row_insert(write, "attachments", Value(join(names, ", ")));
  return write;
}

}  // namespace

NodeOutcome run_mail_sink(const NodeContext& ctx, std::optional<RowReceiver> input, std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("mail_sink {}: {}", node_id, spec.error()));
  const MailSinkSettings s = read_settings(*spec);
  auto fail = [&](std::string text) { return std::unexpected(publish_failure(ctx, std::move(text))); };
  // Only SMTP sends, and it needs a sender, rows or not.
  if (s.provider == "smtp" && s.from_email.empty())
    return fail(fmt::format("mail_sink {}: sender email not configured", node_id));
  if (auto end = settings_read(ctx, *spec, "mail_sink")) return *end;

  std::vector<Row> rows;
  if (input) {
    while (auto row = input->recv(ctx.cancel)) rows.push_back(std::move(*row));
  }
  const auto start = ArmClock::now();
  auto log = [&](std::string_view level, std::string message) {
    emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(message), "panel");
  };
  // A send under way ends on the run's stop as on the node's cancellation.
  const EitherStop stop(ctx.cancel, ctx.stop_signal.abandon_token());

  std::int64_t sent = 0, failed = 0;
  Row summary;
  if (rows.empty()) {
    log("warn", "MailSink: no input row");
    summary = mail_summary_row(s.provider, 0, 0);
  } else if (s.provider != "smtp") {
    log("warn", fmt::format("MailSink: provider '{}' (cloud REST) is not yet ported into the engine — use SMTP. In "
                            "phase 2 code will be generated for sendgrid/mailgun/ses.",
                            s.provider));
    summary = mail_summary_row(s.provider, 0, 0);
    row_set(summary, "_mail_skipped", Value(static_cast<std::int64_t>(rows.size())));
  } else if (ctx.preview_writes) {
    ctx.preview_writes->target(fmt::format("SMTP server {}:{}, mode {}", s.smtp.host, s.smtp.port, s.send_mode));
    for (const MailSendRequest& message : mail_messages(s, rows, log)) ctx.preview_writes->record(mail_write(message));
    NodeStats stats{rows.size(), 0, 0, elapsed_ms_since(start), std::nullopt};
    emit_node_completed(ctx.node, stats);
    return stats;
  } else {
    log("info", fmt::format("MailSink [smtp] — mode {} · {} rows", s.send_mode, rows.size()));
    const bool batch = s.send_mode == "batch";
    for (MailSendRequest& message : mail_messages(s, rows, log)) {
      if (stop.token().stop_requested()) break;
      const std::string to_list = join(message.to, ",");
      auto done = send_mail_message(std::move(message), s.retries, stop.token());
      if (done) {
        ++sent;
        continue;
      }
      if (batch && stop.token().stop_requested()) return fail(fmt::format("mail_sink {}: cancelled", node_id));
      if (batch) return fail(fmt::format("mail_sink {}: batch send failed — {}", node_id, done.error()));
      if (stop.token().stop_requested()) break;
      ++failed;
      log("error", fmt::format("MailSink: send error to {} — {}", to_list, done.error()));
      if (s.on_error == "stop") return fail(fmt::format("mail_sink {}: send failed — {}", node_id, done.error()));
    }
    if (sent > 0 || failed > 0 || s.send_mode != "batch")
      log("info", fmt::format("MailSink: {} emails sent, {} errors", sent, failed));
    summary = mail_summary_row(s.provider, sent, failed);
  }

  if (output) output->send(std::move(summary), ctx.cancel);
  NodeStats stats{rows.size(), output ? 1u : 0u, static_cast<std::uint64_t>(failed), elapsed_ms_since(start),
                  std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
