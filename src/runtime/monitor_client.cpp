/*
 * Sends batches of event lines by HTTP POST and appends refused ones to a local file. A producer
 * hands batches to MonitorPusher, whose thread takes them from the queue in order and gives them
 * to MonitorClient one at a time. The mutex guards the queue and the closing flag, not the client,
 * which is left to that thread once it runs.
 */
#include "runtime/monitor_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"
#include "connect/http/curl_handles.hpp"
#include "engine/text/utf8.hpp"
#include "engine/text/white_space_trim.hpp"

namespace kx {

namespace {

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

void append_fallback(const std::filesystem::path& path, std::string_view batch) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return;
  std::fwrite(batch.data(), 1, batch.size(), file);
  std::fclose(file);
}

}  // namespace

std::optional<std::string> monitor_token_from_env() {
  const char* raw = std::getenv("MONITOR_TOKEN");
  if (raw == nullptr || !utf8_is_valid(raw) || trim_unicode_white_space(raw).empty()) return std::nullopt;
  return std::string(raw);
}

MonitorClient::MonitorClient(std::optional<std::string> url, bool token_allowed, std::filesystem::path fallback)
    : url_(std::move(url)), fallback_(std::move(fallback)) {
  auto token = monitor_token_from_env();
  // Without a URL no handle is created, which is what makes push return at once.
  if (!url_) return;
  if (token && token_allowed) token_ = std::move(token);
  std::string line = fmt::format("monitor: pushing to {} (local fallback: {}){}\n", *url_, kMonitorFallbackFile,
                                 token_ ? " [with token]" : "");
  if (token && !token_allowed)
    line += "monitor: MONITOR_TOKEN is not sent to an address other than MONITOR_URL\n";
  diag_line(line);
  curl_init_once();
  handle_ = curl_easy_init();
}

MonitorClient::~MonitorClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

void MonitorClient::push(std::string_view batch) {
  if (batch.empty() || handle_ == nullptr || !url_) return;
  CURL* curl = static_cast<CURL*>(handle_);
  curl_easy_reset(curl);
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/x-ndjson");
  std::string auth;
  if (token_) {
    auth = "authorization: Bearer " + *token_;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url_->c_str());
  curl_apply_tls_trust(curl);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so `batch` must live until the transfer returns; the explicit
  // size is needed because a view need not end in a null byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, batch.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batch.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Without a write function libcurl would print the reply on standard output, among the event
  // lines.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // A transfer error leaves status at 0; 204 passes, while 302 or 500 sends the batch to the
  // fallback.
  if (rc != CURLE_OK || status < 200 || status > 299) append_fallback(fallback_, batch);
}

// A bound of 0 becomes 1, since joining the last batch needs a non-empty queue.
MonitorPusher::MonitorPusher(std::unique_ptr<MonitorClient> client, std::size_t max_queued)
    : client_(std::move(client)), max_queued_(max_queued == 0 ? 1 : max_queued) {
  thread_ = std::thread([this] { loop(); });
}

MonitorPusher::~MonitorPusher() { finish(); }

void MonitorPusher::enqueue(std::string batch) {
  if (batch.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // With a bound of 8, a ninth waiting batch is joined to the eighth, so the queue drops and
    // reorders nothing.
    if (queue_.size() >= max_queued_)
      queue_.back() += batch;
    else
      queue_.push_back(std::move(batch));
  }
  wake_.notify_one();
}

void MonitorPusher::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void MonitorPusher::loop() {
  for (;;) {
    std::string batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // Closing alone does not end the loop: what is still queued is pushed first.
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is already released here, so enqueue does not wait for a request.
    client_->push(batch);
  }
}

}  // namespace kx
