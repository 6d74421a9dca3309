// The MIME body of a mail, shared by every sender: a multipart/alternative part
// with the plain text and/or the HTML, wrapped with the attachments in a
// multipart/mixed part when there are any; and its rendering with CRLF line ends.
// Pure apart from the random boundaries; any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "connect/mail/mail_params.hpp"

namespace kx {

struct MimePart {
  std::string content_type;           // without parameters for multiparts and attachments
  std::optional<std::string> filename;  // set for attachments
  std::string body;                   // a leaf's bytes (text as UTF-8)
  std::vector<MimePart> parts;        // a multipart's parts, in order
};

// The alternative part (text/plain first, then text/html; one empty text/plain part
// when neither is given; an empty text counts as given), inside multipart/mixed with
// one part per attachment, in order, when there are attachments. An attachment whose
// content is not canonical base64 fails with "Attachment '{}' invalid base64: {}"; a
// content type that is not "type/subtype" (with optional parameters) becomes
// "application/octet-stream".
std::expected<MimePart, std::string> build_mail_body(const std::optional<std::string>& html,
                                                     const std::optional<std::string>& text,
                                                     std::span<const MailAttachmentRequest> attachments);

// The part's header lines, a blank line and its encoded content (a leaf's without a
// final line end: the CRLF before the next boundary belongs to that boundary);
// multiparts get a fresh random boundary each and end with CRLF.
std::string render_mime_part(const MimePart& part);

}  // namespace kx
