// RFC 5322 mailboxes: "local@domain" or "Display Name <local@domain>", read
// strictly (no comments, no groups, no line breaks, an ASCII address; UTF-8 is
// allowed in the display name), and written back for a header and for the SMTP
// envelope. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kx {

struct Mailbox {
  std::string display_name;  // unquoted; empty when none was given
  std::string address;       // local-part "@" domain, as written
};

// The mailbox, or the reason the text is not one ("missing '@'", "line break in
// address", ...).
std::expected<Mailbox, std::string> parse_mailbox(std::string_view text);

// The mailbox as a header writes it: the address alone, or the display name (quoted,
// or as RFC 2047 words when not ASCII) followed by the address in angle brackets.
std::string mailbox_header_text(const Mailbox& mailbox);

}  // namespace kx
