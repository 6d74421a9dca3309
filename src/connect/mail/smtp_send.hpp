// Sending one mail over SMTP (libcurl). Security "none" is a plain connection,
// "ssl" TLS from the first byte, any other value a plain connection that must switch
// to TLS with STARTTLS before anything else (a server without STARTTLS fails the
// send; nothing falls back to plain). The server's chain and host name are always
// checked against tls_ca_file_override(), else the system's store. Error texts never
// carry the password. Blocking; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "connect/mail/mail_message.hpp"
#include "connect/mail/mail_params.hpp"

namespace kx {

// One attempt: the message is assembled (see assemble_mail_message), the server's
// host name checked ("TLS error: {}" for "ssl", "STARTTLS error: {}" for STARTTLS,
// "SMTP send failed: {}" for "none"), then the message handed to the server within a
// 60-second network limit; a failure there gives "SMTP send failed: {}", a stop
// request during the transfer "SMTP send failed: stopped". Logs in only when the
// username is not empty.
std::expected<void, std::string> send_mail(const MailSendRequest& request,
                                           SubjectLineBreaks subject_breaks = SubjectLineBreaks::blank,
                                           std::stop_token stop = {});

// send_mail, then up to `retries` more attempts after pauses of 500 ms times the
// retry's number; the last attempt's error when all fail. A stop request ends the
// transfer or the pause and gives the last error.
std::expected<void, std::string> send_mail_message(const MailSendRequest& request, std::uint32_t retries,
                                                   std::stop_token stop = {});

}  // namespace kx
