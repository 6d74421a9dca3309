// The parts of a mail that the mail sink takes from its settings and a row: the
// SMTP server, the recipients, the body, one attachment, and "{field}" placeholders
// filled from the row. The settings are read once into a record; the pieces of one
// mail are then made from that record and a row. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/mail/mail_params.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/rows/row.hpp"

namespace kx {

struct MailBody {
  std::optional<std::string> html;
  std::optional<std::string> text;
};

struct MailRecipients {
  std::vector<std::string> to, cc, bcc;
};

// The settings the pieces below are made from.
struct MailPieceSettings {
  std::string body_source;      // bodySource ("field")
  std::string body_text;        // bodyText
  std::string body_template;    // bodyTemplate
  std::string body_field;       // bodyField ("content")
  std::string attachment_field; // attachmentField (empty: no attachment)
  std::string attachment_name;  // attachmentName ("attachment.pdf")
  std::string attachment_mime;  // attachmentMime ("application/pdf")
  std::string to_mode;          // toMode ("static")
  std::string to_field;         // toField ("email")
  // toEmails, ccEmails and bccEmails cut at commas and line feeds, pieces trimmed,
  // empty ones dropped, nothing checked.
  std::vector<std::string> to_emails, cc_emails, bcc_emails;
};

MailPieceSettings mail_piece_settings(const NodeSpec& spec);

// Every "{name}" whose name is letters, digits (Unicode) or "_" replaced by the text
// of the row's field of that name, or by nothing when the row lacks it; any other
// brace is kept as written.
std::string expand_braces(std::string_view text, const Row& row);

// By body source: "template" (HTML, expanded), "plain" (text, expanded), "field"
// (the field's text, HTML when it starts with "<" after white space; empty text when
// the row lacks the field), anything else: no body.
MailBody mail_body(const MailPieceSettings& s, const Row& row);

// smtpHost ("localhost"), smtpPort (587 unless a number up to 65535), smtpUser,
// smtpPass (secret references expanded), smtpSecurity ("starttls").
SmtpConfig smtp_settings(const NodeSpec& spec);

// None without an attachment field or when the row's field is missing or empty; else
// the expanded attachment name, the field's text as base64 and the MIME type.
std::optional<MailAttachmentRequest> mail_attachment(const MailPieceSettings& s, const Row& row);

// TO by mode: "static" (the TO list), "field" (the row's field cut at commas),
// "both" (static first), else none; CC and BCC from their lists.
MailRecipients mail_recipients(const MailPieceSettings& s, const Row& row);

}  // namespace kx
