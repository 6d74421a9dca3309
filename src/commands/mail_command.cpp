/*
 * Expands the SMTP login settings and makes one send attempt. The request is taken by value, so
 * the expanded secrets stay out of the caller's copy.
 */
#include "commands/mail_command.hpp"

#include "connect/mail/smtp_send.hpp"
#include "engine/secrets/secret_store.hpp"

namespace kx::cmd {

CommandReply mail_send(MailSendRequest request) {
  request.smtp.host = expand_secret_refs(request.smtp.host);
  request.smtp.username = expand_secret_refs(request.smtp.username);
  request.smtp.password = expand_secret_refs(request.smtp.password);
  if (auto sent = send_mail(request, SubjectLineBreaks::refuse); !sent)
    return command_error(mask_secret_values(sent.error()));
  return Json(nullptr);
}

}  // namespace kx::cmd
