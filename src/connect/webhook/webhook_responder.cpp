/*
 * Answers a request with the responder's current headers and turns a template into such a header
 * map. The handler matches, counts, copies the headers under the lock and builds the reply from
 * that copy, so a concurrent replacement is seen whole or not at all. Rendering checks nothing: a
 * header unfit for HTTP stays in the map and is skipped at each reply.
 */
#include "connect/webhook/webhook_responder.hpp"

#include "engine/json/json.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {
namespace {

bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); bytes from 0x80 up stay above 'z' and fail.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool sendable(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!token_char(c)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool name_char(char c) { return is_ascii_digit(c) || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Takes the longest run of name characters after "$": "$id-1" with id = 7 gives "7-1", while
// "$id_1" looks up "id_1". A "$" before any other character is copied as it is, and inserted text
// is not scanned again.
std::string fill_dollar_names(std::string_view raw, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] == '$' && i + 1 < raw.size() && name_char(raw[i + 1])) {
      std::size_t end = i + 1;
      while (end < raw.size() && name_char(raw[end])) ++end;
      auto it = values.find(std::string(raw.substr(i + 1, end - i - 1)));
      if (it != values.end()) out += it->second;
      i = end;
    } else {
      out += raw[i++];
    }
  }
  return out;
}

}  // namespace

WebhookReply webhook_responder_handle(std::string_view method, std::string_view path, WebhookResponder& responder) {
  const std::string upper = ascii_upper(method);
  const std::string_view wanted = path.empty() ? std::string_view("/") : path;
  WebhookReply reply;
  bool allowed = false;
  for (const std::string& m : responder.methods) allowed = allowed || m == upper;
  if (wanted != responder.path || !allowed) {
    reply.status = 404;
    return reply;
  }
  // Relaxed order is enough because the count guards no other data; a 404 returns before it.
  responder.request_count.fetch_add(1, std::memory_order_relaxed);
  reply.status = upper == "HEAD" ? 204 : 200;
  WebhookHeaders copy;
  {
    std::lock_guard lock(responder.mutex);
    copy = responder.headers;
  }
  Json body = Json::object();
  for (auto& [name, value] : copy) {
    if (!sendable(name, value)) continue;
    body[name] = value;
    reply.headers.emplace_back(name, value);
  }
  if (upper != "HEAD" && responder.expose_body) {
    reply.headers.emplace_back("content-type", "application/json");
    // Values may hold bytes that are not valid UTF-8; the replace handler substitutes them where
    // the default one would throw.
    reply.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return reply;
}

WebhookHeaders render_responder_headers(std::string_view template_text,
                                        const std::map<std::string, std::string>& values) {
  WebhookHeaders out;
  auto parsed = parse_json(template_text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [name, member] : parsed->items()) {
    const std::string raw = member.is_string() ? member.get<std::string>() : member.dump();
    out[name] = fill_dollar_names(raw, values);
  }
  return out;
}

}  // namespace kx
