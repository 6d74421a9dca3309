/*
 * Sends requests through one reused libcurl handle and gathers each answer in memory. send()
 * resets the handle's options, builds the header list, sets the body and limits and runs the
 * transfer. During it libcurl calls on_header, on_body and on_progress, which share one Transfer
 * on send()'s stack. A stop request, the body cap and a transport failure all come back as libcurl
 * error codes, which send() then tells apart.
 */
#include "connect/http/http_client.hpp"

#include <span>

#include <fmt/format.h>

#include "engine/text/ascii_text.hpp"
#include "engine/secrets/secret_store.hpp"
#include "engine/text/base64.hpp"

namespace kx {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks collect of one transfer.
struct Transfer {
  HttpResponse response;
  // Separates a failure before the answer from one inside its body; it ends up in
  // HttpFailure::after_head.
  bool head_done = false;
  Clock::time_point sent;
  std::stop_token stop;
  std::size_t max_body = 0;
};

// libcurl passes one complete header line per call, with its line end and without a terminating
// zero.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new head: an interim one came before
    t->response.headers.clear();
    t->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // An interim head such as 100 Continue gets here too; the final head then overwrites its
    // latency.
    t->head_done = true;
    t->response.latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->sent).count();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.push_back(
        HttpHeader{ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  // Any other count would make libcurl abort the transfer, so a line without a colon is reported
  // as handled as well.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string& body = t->response.body;
  // With a cap of 10, 8 bytes held and 5 arriving, 2 are added and the body is marked truncated; a
  // body of exactly 10 is not. The held size never passes the cap, so the subtraction cannot wrap.
  if (t->max_body > 0 && body.size() + n > t->max_body) {
    body.append(data, t->max_body - body.size());
    t->response.truncated = true;
    return 0;  // ends the transfer: the rest is never read
  }
  body.append(data, n);
  return n;
}

// A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which send()
// reports as kStopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

}  // namespace

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  // Unsigned bytes and spelled-out ranges keep the result independent of the locale and refuse
  // bytes from 0x80 up.
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A CR or LF in a value would begin a new header line. Bytes from 0x80 up pass, so UTF-8 text is
// accepted here but not by is_visible_ascii.
bool is_header_value_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string http_basic_credentials(std::string_view user, std::string_view password) {
  const std::string pair = fmt::format("{}:{}", user, password);
  return "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

// The view points into the vector's own string, so it must not be used after that header is
// changed or removed.
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  curl_init_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("cannot create the HTTP client"));
  return HttpClient(std::move(handle), std::move(options));
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request, std::stop_token stop) {
  CURL* h = handle_.get();
  curl_easy_reset(h);  // options only: open connections and TLS sessions are kept
  Transfer transfer;
  transfer.stop = std::move(stop);
  transfer.max_body = options_.max_body;

  curl_slist* raw = nullptr;
  for (const HttpHeader& header : request.headers) {
    if (!is_http_token(header.name) || !is_header_value_safe(header.value)) continue;
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
    raw = curl_slist_append(raw, line.c_str());
  }
  // libcurl adds a form content type to every body and asks servers to confirm large
  // ones first: neither unless the request says so.
  if (!has_header(request.headers, "content-type")) raw = curl_slist_append(raw, "Content-Type:");
  // A name with a bare colon tells libcurl to leave its own header out, whereas the "Name;" form
  // above sends an empty one.
  if (!has_header(request.headers, "expect")) raw = curl_slist_append(raw, "Expect:");
  // Owns the list until send() returns: libcurl keeps only the pointer, so the list must outlive
  // the transfer.
  CurlHeaders headers(raw);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The path as built: no dot segment removed, so no value moves the request elsewhere.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method word, so a GET with a body keeps its name although the body options
    // below select a POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const bool body_method = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.body || body_method) {
    // POST, PUT and PATCH without a body send an empty one. The "" matters because its pointer is
    // not null; with a null pointer libcurl would turn to its read callback for the data.
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    // The explicit size lets a body hold zero bytes. libcurl does not copy the data, so the
    // request must stay unchanged during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // Keeps libcurl from using signals for its time limits, which does not work well with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_apply_tls_trust(h);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only with this at 0; otherwise a stop request would go
  // unnoticed during a transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  if (transfer.stop.stop_requested()) return std::unexpected(HttpFailure{std::string(kStopped)});
  transfer.sent = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  // The buffer is local while the handle lives on, so the pointer must not stay behind.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpFailure{std::string(kStopped)});
  // A write error with truncated set is on_body stopping at the cap, which counts as an answer.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.response.truncated)) {
    // libcurl's texts may quote parts of the URL, where a secret can stand.
    return std::unexpected(
        HttpFailure{mask_secret_values(error[0] != '\0' ? error : curl_easy_strerror(rc)), transfer.head_done});
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.response);
}

}  // namespace kx
