// What a local webhook endpoint is asked and what it answers, apart from the HTTP
// server that carries them: plain records, so the request handlers can be called
// and checked without a socket.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kx {

struct WebhookRequest {
  std::string method;
  std::string path;  // without query; empty counts as "/"
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
};

struct WebhookReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order to send
  std::string body;
};

}  // namespace kx
