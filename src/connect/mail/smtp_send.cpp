#include "connect/mail/smtp_send.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "connect/http/curl_handles.hpp"
#include "connect/mail/mail_message.hpp"

namespace kx {
namespace {

constexpr long kNetworkLimitSec = 60;

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->data.size() - up->offset);
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

std::string smtp_url(const SmtpConfig& smtp) {
  const bool v6 = smtp.host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", smtp.security == "ssl" ? "smtps" : "smtp", v6 ? "[" : "", smtp.host,
                     v6 ? "]" : "", smtp.port);
}

// A host name or address as it can stand in the URL: letters, digits, ".", "-", "_",
// and ":" of an IPv6 address (bracketed by smtp_url).
bool usable_host(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' || c == ':';
  });
}

// The transfer's socket, shut down when a stop is requested, so that a wait libcurl
// does not time by its progress callback (the TLS handshake) ends at once too.
struct StopSocket {
  std::mutex mutex;
  curl_socket_t fd = CURL_SOCKET_BAD;
  bool stopped = false;

  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    if (fd != CURL_SOCKET_BAD) ::shutdown(fd, SHUT_RDWR);
  }
};

int on_socket(void* user, curl_socket_t fd, curlsocktype) {
  auto* s = static_cast<StopSocket*>(user);
  std::lock_guard lock(s->mutex);
  s->fd = fd;
  return s->stopped ? CURL_SOCKOPT_ERROR : CURL_SOCKOPT_OK;
}

int on_close(void* user, curl_socket_t fd) {
  auto* s = static_cast<StopSocket*>(user);
  std::lock_guard lock(s->mutex);
  if (s->fd == fd) s->fd = CURL_SOCKET_BAD;
  return ::close(fd);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<StopSocket*>(user);
  std::lock_guard lock(s->mutex);
  return s->stopped ? 1 : 0;
}

// Waits `pause` unless a stop is requested first; false when stopped.
bool pause_for(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

std::expected<void, std::string> send_mail(const MailSendRequest& request, SubjectLineBreaks subject_breaks,
                                           std::stop_token stop) {
  auto message = assemble_mail_message(request, subject_breaks);
  if (!message) return std::unexpected(message.error());
  const std::string& security = request.smtp.security;
  if (!usable_host(request.smtp.host)) {
    const char* kind = security == "ssl" ? "TLS error" : security == "none" ? "SMTP send failed" : "STARTTLS error";
    return std::unexpected(fmt::format("{}: invalid host name '{}'", kind, request.smtp.host));
  }

  if (stop.stop_requested()) return std::unexpected(std::string("SMTP send failed: stopped"));
  curl_init_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("SMTP send failed: cannot create a libcurl handle"));
  CURL* h = handle.get();
  const std::string url = smtp_url(request.smtp);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_apply_tls_trust(h);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  if (security != "none" && security != "ssl")
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kNetworkLimitSec);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kNetworkLimitSec);
  if (!request.smtp.username.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, request.smtp.username.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.smtp.password.c_str());
  }
  const std::string from = "<" + message->envelope_from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  CurlHeaders rcpt;
  for (const std::string& r : message->recipients) {
    curl_slist* grown = curl_slist_append(rcpt.get(), ("<" + r + ">").c_str());
    if (grown == nullptr) return std::unexpected(std::string("SMTP send failed: out of memory"));
    rcpt.release();
    rcpt.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
  Upload upload{message->text};
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->text.size()));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  StopSocket stop_socket;
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &stop_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_close);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &stop_socket);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop_socket);

  CURLcode rc;
  {
    std::stop_callback on_stop(stop, [&stop_socket] { stop_socket.stop(); });
    rc = curl_easy_perform(h);
  }
  handle.reset();  // closes the connection while the socket record still exists
  if (rc == CURLE_OK) return {};
  if (stop.stop_requested()) return std::unexpected(std::string("SMTP send failed: stopped"));
  std::string reason = curl_easy_strerror(rc);
  if (error[0] != '\0' && reason != error) reason += fmt::format(" ({})", error);
  return std::unexpected(fmt::format("SMTP send failed: {}", reason));
}

std::expected<void, std::string> send_mail_message(const MailSendRequest& request, std::uint32_t retries,
                                                   std::stop_token stop) {
  auto result = send_mail(request, SubjectLineBreaks::blank, stop);
  for (std::uint32_t retry = 1; !result && retry <= retries; ++retry) {
    if (!pause_for(std::chrono::milliseconds(500) * retry, stop)) break;
    result = send_mail(request, SubjectLineBreaks::blank, stop);
  }
  return result;
}

}  // namespace kx
