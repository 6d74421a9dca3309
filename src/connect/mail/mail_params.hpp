// One mail to send over SMTP: the server, the envelope and headers, the body texts
// and the attachments. Filled by the desktop's mail command from its request and
// by the mail sink from its settings and rows. Plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

struct SmtpConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // empty: no authentication
  std::string password;
  std::string security;  // "none", "ssl", anything else: STARTTLS required
};

struct MailAttachmentRequest {
  std::string filename;
  std::string content_b64;  // the bytes in canonical padded base64
  std::string content_type;
};

struct MailSendRequest {
  SmtpConfig smtp;
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<MailAttachmentRequest> attachments;
  std::optional<std::string> priority;  // "high" or "low" add priority headers
};

}  // namespace kx
