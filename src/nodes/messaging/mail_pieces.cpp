#include "nodes/messaging/mail_pieces.hpp"

#include <algorithm>

#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/text/split_trimmed_list.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace {

std::optional<std::string> field_text(const Row& row, std::string_view name) {
  const Value* v = row_get(row, name);
  if (v == nullptr) return std::nullopt;
  return value_to_text(*v);
}

std::vector<std::string> static_list(const NodeSpec& spec, std::string_view key) {
  std::string text = get_prop_str(spec, key, "");
  std::replace(text.begin(), text.end(), '\n', ',');
  return split_trimmed_list(text);
}

}  // namespace

std::string expand_braces(std::string_view text, const Row& row) { return fill_log_template(text, row); }

MailBody mail_body(const NodeSpec& spec, const Row& row) {
  const std::string source = get_prop_str(spec, "bodySource", "field");
  MailBody body;
  if (source == "template") {
    body.html = expand_braces(get_prop_str(spec, "bodyTemplate", ""), row);
  } else if (source == "plain") {
    body.text = expand_braces(get_prop_str(spec, "bodyText", ""), row);
  } else if (source == "field") {
    std::string text = field_text(row, get_prop_str(spec, "bodyField", "content")).value_or("");
    const std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos && text[first] == '<') body.html = std::move(text);
    else body.text = std::move(text);
  }
  return body;
}

SmtpConfig smtp_settings(const NodeSpec& spec) {
  SmtpConfig smtp;
  smtp.host = get_prop_str(spec, "smtpHost", "localhost");
  const Json* port_value = get_prop(spec, "smtpPort");
  const auto port = port_value == nullptr ? std::nullopt : parse_lenient_u64(*port_value);
  smtp.port = static_cast<std::uint16_t>(port && *port <= 65535 ? *port : 587);
  smtp.username = get_prop_str(spec, "smtpUser", "");
  smtp.password = get_prop_str(spec, "smtpPass", "");
  smtp.security = get_prop_str(spec, "smtpSecurity", "starttls");
  return smtp;
}

std::optional<MailAttachmentRequest> mail_attachment(const NodeSpec& spec, const Row& row) {
  const std::string field = get_prop_str(spec, "attachmentField", "");
  if (field.empty()) return std::nullopt;
  auto content = field_text(row, field);
  if (!content || content->empty()) return std::nullopt;
  return MailAttachmentRequest{expand_braces(get_prop_str(spec, "attachmentName", "allegato.pdf"), row),
                               std::move(*content), get_prop_str(spec, "attachmentMime", "application/pdf")};
}

MailRecipients mail_recipients(const NodeSpec& spec, const Row& row) {
  MailRecipients r;
  const std::string mode = get_prop_str(spec, "toMode", "static");
  if (mode == "static" || mode == "both") r.to = static_list(spec, "toEmails");
  if (mode == "field" || mode == "both") {
    const auto text = field_text(row, get_prop_str(spec, "toField", "email"));
    for (std::string& a : split_trimmed_list(text.value_or(""))) r.to.push_back(std::move(a));
  }
  r.cc = static_list(spec, "ccEmails");
  r.bcc = static_list(spec, "bccEmails");
  return r;
}

}  // namespace kx
