// A whole mail ready for SMTP: the envelope (sender and every recipient, BCC
// included) and the message text (headers and MIME body with CRLF line ends; BCC
// never appears in it). Pure apart from the clock and the random ids; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "connect/mail/mail_params.hpp"

namespace kx {

struct MailMessage {
  std::string envelope_from;            // the sender's address
  std::vector<std::string> recipients;  // TO, CC, then BCC addresses
  std::string text;                     // the message as sent after DATA
};

// What a CR or LF in the subject does: blanked (the sink's row templates), or the
// mail refused with "Invalid subject: line break in subject" (the desktop's mail).
enum class SubjectLineBreaks { blank, refuse };

// In this order: checks the sender and each recipient as a mailbox ("Invalid sender
// address: {}", "Invalid TO '{}': {}", "Invalid CC '{}': {}", "Invalid BCC '{}': {}"),
// the subject, builds the body (its failure text unchanged) and refuses a mail
// without any recipient ("Email build error: no recipient in TO, CC or BCC"); then
// writes Date, Message-ID, From, To, Cc, Subject (RFC 2047 when not ASCII), the
// priority headers of "high" and "low", and MIME-Version before the body.
std::expected<MailMessage, std::string> assemble_mail_message(
    const MailSendRequest& request, SubjectLineBreaks subject_breaks = SubjectLineBreaks::blank);

}  // namespace kx
