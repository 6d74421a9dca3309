#include "connect/mail/mailbox.hpp"

#include <fmt/format.h>

#include "connect/mail/mime_encoding.hpp"

namespace kx {
namespace {

bool is_atext(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_wsp() {
    while (!done() && is_wsp(peek())) ++i_;
  }
  // A quoted string after its opening quote, unescaped.
  std::expected<std::string, std::string> quoted() {
    std::string out;
    ++i_;
    while (!done()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (done()) break;
        out += s_[i_++];
      } else {
        out += c;
      }
    }
    return std::unexpected(std::string("unterminated quoted string"));
  }
  // atext (and, in a display name, "." and UTF-8 bytes) up to the next other character.
  std::string atom(bool phrase) {
    const std::size_t start = i_;
    while (!done() && (is_atext(peek()) || (phrase && (peek() == '.' || static_cast<unsigned char>(peek()) >= 0x80))))
      ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  std::string_view rest() const { return s_.substr(i_); }
  std::size_t pos() const { return i_; }
  void seek(std::size_t i) { i_ = i; }

private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::string bad_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) return fmt::format("invalid character 0x{:02x}", u);
  return fmt::format("invalid character '{}'", c);
}

bool valid_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char prev = 0;
  for (char c : text) {
    if (c == '.' && prev == '.') return false;
    if (c != '.' && !is_atext(c)) return false;
    prev = c;
  }
  return true;
}

// local-part "@" domain, the whole of `text`.
std::expected<std::string, std::string> addr_spec(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty address"));
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(std::string("non-ASCII character in address"));
  std::size_t at;
  if (text.front() == '"') {
    Reader r(text);
    auto local = r.quoted();
    if (!local) return std::unexpected(local.error());
    for (char c : *local)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::unexpected(bad_char(c));
    at = r.pos();
    if (at >= text.size() || text[at] != '@') return std::unexpected(std::string("missing '@'"));
  } else {
    at = text.rfind('@');
    if (at == std::string_view::npos) return std::unexpected(std::string("missing '@'"));
    const std::string_view local = text.substr(0, at);
    for (char c : local)
      if (c != '.' && !is_atext(c)) return std::unexpected(bad_char(c));
    if (!valid_dot_atom(local)) return std::unexpected(fmt::format("invalid local part '{}'", local));
  }
  const std::string_view domain = text.substr(at + 1);
  if (domain.empty()) return std::unexpected(std::string("empty domain"));
  if (domain.front() == '[') {
    if (domain.back() != ']') return std::unexpected(fmt::format("invalid domain '{}'", domain));
    for (char c : domain.substr(1, domain.size() - 2))
      if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\')
        return std::unexpected(fmt::format("invalid domain '{}'", domain));
  } else if (!valid_dot_atom(domain)) {
    return std::unexpected(fmt::format("invalid domain '{}'", domain));
  }
  return std::string(text);
}

bool needs_no_quotes(std::string_view name) {
  for (char c : name)
    if (!is_atext(c) && c != ' ') return false;
  return !name.empty() && name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string_view::npos;
}

}  // namespace

std::expected<Mailbox, std::string> parse_mailbox(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected(std::string("line break in address"));
  while (!text.empty() && is_wsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_wsp(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::unexpected(std::string("empty address"));

  const std::size_t open = text.find('<');
  if (open == std::string_view::npos && text.back() != '>') {
    auto address = addr_spec(text);
    if (!address) return std::unexpected(address.error());
    return Mailbox{"", std::move(*address)};
  }
  if (open == std::string_view::npos) return std::unexpected(std::string("missing '<'"));
  if (text.back() != '>') return std::unexpected(std::string("text after the address in angle brackets"));

  // The display name: words (atoms or quoted strings) separated by blanks.
  Mailbox mailbox;
  Reader r(text.substr(0, open));
  r.skip_wsp();
  while (!r.done()) {
    std::string word;
    if (r.peek() == '"') {
      auto q = r.quoted();
      if (!q) return std::unexpected(q.error());
      word = std::move(*q);
    } else {
      word = r.atom(true);
      if (word.empty()) return std::unexpected(bad_char(r.peek()));
    }
    if (!mailbox.display_name.empty()) mailbox.display_name += ' ';
    mailbox.display_name += word;
    const std::size_t before = r.pos();
    r.skip_wsp();
    if (!r.done() && r.pos() == before && r.peek() != '"') return std::unexpected(bad_char(r.peek()));
  }
  const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  if (inner.find_first_of("<>") != std::string_view::npos) return std::unexpected(std::string("nested angle brackets"));
  auto address = addr_spec(inner);
  if (!address) return std::unexpected(address.error());
  mailbox.address = std::move(*address);
  return mailbox;
}

std::string mailbox_header_text(const Mailbox& mailbox) {
  if (mailbox.display_name.empty()) return mailbox.address;
  std::string name;
  if (!is_plain_ascii(mailbox.display_name)) {
    name = encoded_words(mailbox.display_name);
  } else if (needs_no_quotes(mailbox.display_name)) {
    name = mailbox.display_name;
  } else {
    name = '"';
    for (char c : mailbox.display_name) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  }
  return fmt::format("{} <{}>", name, mailbox.address);
}

}  // namespace kx
