#include "connect/mail/mail_message.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <sodium.h>

#include "connect/mail/mail_body.hpp"
#include "connect/mail/mailbox.hpp"
#include "connect/mail/mime_encoding.hpp"
#include "engine/text/hex_text.hpp"

namespace kx {
namespace {

// "Fri, 18 Dec 2026 13:36:56 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return buf;
}

std::string message_id(const std::string& sender_address) {
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  const std::size_t at = sender_address.rfind('@');
  const std::string domain = at == std::string::npos ? "localhost" : sender_address.substr(at + 1);
  return fmt::format("<{}@{}>", bytes_to_hex_text(std::span<const std::uint8_t>(bytes, sizeof bytes)), domain);
}

// Parses each entry; the header form of all of them joined for an address header.
std::expected<std::string, std::string> recipients(const std::vector<std::string>& entries, std::string_view kind,
                                                   std::vector<std::string>& envelope) {
  std::string header;
  for (const std::string& entry : entries) {
    auto mailbox = parse_mailbox(entry);
    if (!mailbox) return std::unexpected(fmt::format("Invalid {} '{}': {}", kind, entry, mailbox.error()));
    envelope.push_back(mailbox->address);
    if (!header.empty()) header += ",\r\n ";
    header += mailbox_header_text(*mailbox);
  }
  return header;
}

}  // namespace

std::expected<MailMessage, std::string> assemble_mail_message(const MailSendRequest& request,
                                                             SubjectLineBreaks subject_breaks) {
  MailMessage message;
  auto from = parse_mailbox(request.from);
  if (!from) return std::unexpected(fmt::format("Invalid sender address: {}", from.error()));
  message.envelope_from = from->address;
  auto to = recipients(request.to, "TO", message.recipients);
  if (!to) return std::unexpected(to.error());
  auto cc = recipients(request.cc, "CC", message.recipients);
  if (!cc) return std::unexpected(cc.error());
  if (auto bcc = recipients(request.bcc, "BCC", message.recipients); !bcc) return std::unexpected(bcc.error());
  if (subject_breaks == SubjectLineBreaks::refuse && request.subject.find_first_of("\r\n") != std::string::npos)
    return std::unexpected(std::string("Invalid subject: line break in subject"));

  auto body = build_mail_body(request.html, request.text, request.attachments);
  if (!body) return std::unexpected(body.error());
  if (message.recipients.empty()) return std::unexpected(std::string("Email build error: no recipient in TO, CC or BCC"));

  std::string& out = message.text;
  out += fmt::format("Date: {}\r\n", rfc5322_date(std::chrono::system_clock::now()));
  out += fmt::format("Message-ID: {}\r\n", message_id(from->address));
  out += fmt::format("From: {}\r\n", mailbox_header_text(*from));
  if (!to->empty()) out += fmt::format("To: {}\r\n", *to);
  if (!cc->empty()) out += fmt::format("Cc: {}\r\n", *cc);
  out += fmt::format("Subject: {}\r\n", encoded_words(header_safe(request.subject)));
  if (request.priority == "high") out += "X-Priority: 1 (Highest)\r\nImportance: High\r\n";
  if (request.priority == "low") out += "X-Priority: 5 (Lowest)\r\nImportance: Low\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += render_mime_part(*body);
  return message;
}

}  // namespace kx
