// The messages the test SMTP sinks (scripts/services/mail) stored: found by a token
// in their raw text and read back with Python's standard e-mail parser, so the tests
// check what a real mail reader sees (headers decoded, parts, attachment bytes).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.hpp"

namespace kx::testing_util {

struct CapturedMail {
  std::string raw;  // the bytes after DATA
  Json envelope;    // the sink's .json: mail_from, rcpt_tos, auth_user, tls, ...
  // {"headers": [[name, decoded value], ...], "tree": "multipart/mixed(multipart/alternative(text/plain),...)",
  //  "parts": [{"type", "filename" (or null), "text" (text parts) or "base64" (others)}, ...]} (leaves only)
  Json parsed;
};

// The messages of sink `sink` ("plain", "starttls", "auth", "auth-starttls", "tls") whose raw
// text holds `token`, once `count` of them are there (waits at most `timeout`); none
// when fewer arrived. In the order the sink received them; `parsed` stays null unless `parse`.
std::optional<std::vector<CapturedMail>> captured_mails(const std::string& maildir, const std::string& sink,
                                                        const std::string& token, std::size_t count = 1,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                                        bool parse = true);

// The decoded value of the first header `name` (any case); none when absent.
std::optional<std::string> mail_header(const CapturedMail& mail, std::string_view name);

// A token unique to one test case, to tell its messages apart in the shared sinks.
std::string mail_token(std::string_view prefix);

}  // namespace kx::testing_util
