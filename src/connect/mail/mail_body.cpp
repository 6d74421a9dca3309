#include "connect/mail/mail_body.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <sodium.h>

#include "connect/mail/mime_encoding.hpp"
#include "engine/text/base64.hpp"
#include "engine/text/hex_text.hpp"

namespace kx {
namespace {

bool is_token_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 2045: type "/" subtype, then ";" attribute "=" (token or quoted string) parameters.
bool is_mime_type(std::string_view text) {
  const std::size_t semi = text.find(';');
  const std::string_view main = trim_blanks(text.substr(0, semi));
  const std::size_t slash = main.find('/');
  if (slash == std::string_view::npos || !is_token(main.substr(0, slash)) || !is_token(main.substr(slash + 1)))
    return false;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
  while (!rest.empty()) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !is_token(trim_blanks(rest.substr(0, eq)))) return false;
    std::string_view value = rest.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::size_t end;
    if (!value.empty() && value.front() == '"') {
      end = 1;
      while (end < value.size() && value[end] != '"') {
        const unsigned char u = static_cast<unsigned char>(value[end]);
        if (u < 32 || u > 126) return false;
        end += value[end] == '\\' ? 2 : 1;
      }
      if (end >= value.size()) return false;
      ++end;
    } else {
      end = 0;
      while (end < value.size() && is_token_char(value[end])) ++end;
      if (end == 0) return false;
    }
    value.remove_prefix(end);
    value = trim_blanks(value);
    if (value.empty()) break;
    if (value.front() != ';') return false;
    rest = value.substr(1);
  }
  return true;
}

MimePart text_part(std::string_view type, std::string body) {
  return MimePart{std::string(type), std::nullopt, std::move(body), {}};
}

std::string new_boundary() {
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // "=_" never occurs in quoted-printable or base64 content.
  return "=_kx_" + bytes_to_hex_text(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

void render_into(const MimePart& part, std::string& out) {
  if (!part.parts.empty()) {
    const std::string boundary = new_boundary();
    out += fmt::format("Content-Type: {}; boundary=\"{}\"\r\n\r\n", part.content_type, boundary);
    for (const MimePart& child : part.parts) {
      out += fmt::format("--{}\r\n", boundary);
      render_into(child, out);
      out += "\r\n";
    }
    out += fmt::format("--{}--\r\n", boundary);
    return;
  }
  if (part.filename) {
    const std::string name = header_safe(*part.filename);
    out += fmt::format("Content-Type: {}; {}\r\n", part.content_type, mime_parameter("name", name));
    out += fmt::format("Content-Disposition: attachment; {}\r\n", mime_parameter("filename", name));
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(part.body.data()),
                                                       part.body.size()));
    return;
  }
  out += fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n", part.content_type);
  out += quoted_printable(part.body);
}

}  // namespace

std::expected<MimePart, std::string> build_mail_body(const std::optional<std::string>& html,
                                                     const std::optional<std::string>& text,
                                                     std::span<const MailAttachmentRequest> attachments) {
  MimePart alternative{"multipart/alternative", std::nullopt, {}, {}};
  if (text || !html) alternative.parts.push_back(text_part("text/plain; charset=utf-8", text.value_or("")));
  if (html) alternative.parts.push_back(text_part("text/html; charset=utf-8", *html));
  if (attachments.empty()) return alternative;

  MimePart mixed{"multipart/mixed", std::nullopt, {}, {}};
  mixed.parts.push_back(std::move(alternative));
  for (const MailAttachmentRequest& a : attachments) {
    auto bytes = base64_decode_described(a.content_b64);
    if (!bytes) return std::unexpected(fmt::format("Attachment '{}' invalid base64: {}", a.filename, bytes.error()));
    const std::string type = is_mime_type(a.content_type) ? a.content_type : "application/octet-stream";
    mixed.parts.push_back(MimePart{type, a.filename, std::string(bytes->begin(), bytes->end()), {}});
  }
  return mixed;
}

std::string render_mime_part(const MimePart& part) {
  std::string out;
  render_into(part, out);
  return out;
}

}  // namespace kx
