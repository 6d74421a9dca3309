/*
 * Turns settings and a row into the parts of a mail: body, attachment and recipients, plus the
 * SMTP connection settings. Two functions read the node's spec; the others work from the resulting
 * `MailPieceSettings` and one row, and keep no state between rows. A missing row field is not an
 * error: it gives an empty body, no attachment or no added recipient.
 */
#include "nodes/messaging/mail_pieces.hpp"

#include <algorithm>

#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// No value means the row lacks the field; a present value of another type is converted to text.
std::optional<std::string> field_text(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  if (v == nullptr) return std::nullopt;
  return value_to_text(*v);
}

// Line breaks count as commas, so "a", a line break and "b, c" give three entries.
std::vector<std::string> static_list(const NodeSpec& spec, std::string_view key) {
  std::string text = get_prop_str(spec, key, "");
  std::replace(text.begin(), text.end(), '\n', ',');
  return split_trimmed_list(text);
}

}  // namespace

MailPieceSettings mail_piece_settings(const NodeSpec& spec) {
  MailPieceSettings s;
  s.body_source = get_prop_str(spec, "bodySource", "field");
  s.body_text = get_prop_str(spec, "bodyText", "");
  s.body_template = get_prop_str(spec, "bodyTemplate", "");
  s.body_field = get_prop_str(spec, "bodyField", "content");
  s.attachment_field = get_prop_str(spec, "attachmentField", "");
  s.attachment_name = get_prop_str(spec, "attachmentName", "attachment.pdf");
  s.attachment_mime = get_prop_str(spec, "attachmentMime", "application/pdf");
  s.to_mode = get_prop_str(spec, "toMode", "static");
  s.to_field = get_prop_str(spec, "toField", "email");
  s.to_emails = static_list(spec, "toEmails");
  s.cc_emails = static_list(spec, "ccEmails");
  s.bcc_emails = static_list(spec, "bccEmails");
  return s;
}

// Uses the same placeholder rules as the log node's templates.
std::string expand_braces(std::string_view text, const Row& row) { return fill_log_template(text, row); }

MailBody mail_body(const MailPieceSettings& s, const Row& row) {
  MailBody body;
  if (s.body_source == "template") {
    body.html = expand_braces(s.body_template, row);
  } else if (s.body_source == "plain") {
    body.text = expand_braces(s.body_text, row);
  } else if (s.body_source == "field") {
    std::string text = field_text(row, s.body_field).value_or("");
    // The first character that is not white space decides the kind: "  <p>Hi" becomes HTML, "Hi
    // <b>you</b>" plain text. The leading white space stays in the body.
    const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && text[first] == '<') body.html = std::move(text);
    else body.text = std::move(text);
  }
  return body;
}

SmtpConfig smtp_settings(const NodeSpec& spec) {
  SmtpConfig smtp;
  smtp.host = get_prop_str(spec, "smtpHost", "localhost");
  const std::uint64_t port = get_prop_u64(spec, "smtpPort", 587);
  // The range check must precede the narrowing cast: 65536 would otherwise wrap to 0, whereas here
  // it becomes 587.
  smtp.port = static_cast<std::uint16_t>(port <= 65535 ? port : 587);
  smtp.username = get_prop_str(spec, "smtpUser", "");
  smtp.password = get_prop_str(spec, "smtpPass", "");
  smtp.security = get_prop_str(spec, "smtpSecurity", "starttls");
  return smtp;
}

std::optional<MailAttachmentRequest> mail_attachment(const MailPieceSettings& s, const Row& row) {
  if (s.attachment_field.empty()) return std::nullopt;
  auto content = field_text(row, s.attachment_field);
  // Empty content is treated like a missing field, so no empty file is attached.
  if (!content || content->empty()) return std::nullopt;
  // Placeholders are filled in the file name, so it can differ per row; the MIME type is used as
  // set.
  return MailAttachmentRequest{expand_braces(s.attachment_name, row), std::move(*content), s.attachment_mime};
}

MailRecipients mail_recipients(const MailPieceSettings& s, const Row& row) {
  MailRecipients r;
  // With "both", the fixed addresses come first and the row's are appended, duplicates included.
  // An unknown mode leaves `to` empty, while the copies below are still filled.
  if (s.to_mode == "static" || s.to_mode == "both") r.to = s.to_emails;
  if (s.to_mode == "field" || s.to_mode == "both") {
    const auto text = field_text(row, s.to_field);
    for (std::string& a : split_trimmed_list(text.value_or(""))) r.to.push_back(std::move(a));
  }
  r.cc = s.cc_emails;
  r.bcc = s.bcc_emails;
  return r;
}

}  // namespace kx
