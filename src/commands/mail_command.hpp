// The desktop's mail command: sends one mail over SMTP through the client the mail
// sink uses, once, without retries. A CR or LF in the subject refuses the mail (an
// address with one is no mailbox). `${NAME}` references in the server's host, user
// name and password are expanded; known secret values are masked in errors.
// Blocking; calls are independent.
#pragma once

#include "commands/command_reply.hpp"
#include "connect/mail/mail_params.hpp"

namespace kx::cmd {

// null once the server accepted the mail, else the first failing step's text, in
// the steps' order: sender, TO, CC, BCC, subject, body, recipients, connection
// settings, send (see send_mail).
CommandReply mail_send(MailSendRequest request);

}  // namespace kx::cmd
