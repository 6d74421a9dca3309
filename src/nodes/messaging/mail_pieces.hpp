// The parts of a mail that the mail sink takes from its settings and a row: the
// SMTP server, the recipients, the body, one attachment, and "{field}" placeholders
// filled from the row. Read settings only; safe from any thread.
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

// Every "{name}" whose name is letters, digits (Unicode) or "_" replaced by the text
// of the row's field of that name, or by nothing when the row lacks it; any other
// brace is kept as written.
std::string expand_braces(std::string_view text, const Row& row);

// By `bodySource`: "template" (HTML, expanded), "plain" (text, expanded), "field"
// (the field's text, HTML when it starts with "<" after white space; empty text when
// the row lacks the field), anything else: no body.
MailBody mail_body(const NodeSpec& spec, const Row& row);

// smtpHost ("localhost"), smtpPort (587 unless a number up to 65535), smtpUser,
// smtpPass (secret references expanded), smtpSecurity ("starttls").
SmtpConfig smtp_settings(const NodeSpec& spec);

// None without `attachmentField` or when the row's field is missing or empty; else the
// expanded `attachmentName` ("allegato.pdf"), the field's text as base64 and
// `attachmentMime` ("application/pdf").
std::optional<MailAttachmentRequest> mail_attachment(const NodeSpec& spec, const Row& row);

// TO by `toMode`: "static" (`toEmails` cut at commas and line feeds), "field" (the
// `toField` field cut at commas), "both" (static first), else none; CC and BCC from
// `ccEmails` and `bccEmails`. Pieces trimmed, empty ones dropped, nothing checked.
MailRecipients mail_recipients(const NodeSpec& spec, const Row& row);

}  // namespace kx
