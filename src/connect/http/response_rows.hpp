// The rows of a final HTTP answer: one row per selected JSON item, or one row with the
// body as text, parsed JSON or base64 bytes, each row starting with "status_code",
// "content_type", "latency_ms" and "headers". Pure functions; safe from any thread.
#pragma once

#include <vector>

#include "connect/http/http_client.hpp"
#include "connect/http/http_settings.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/rows/row.hpp"

namespace kx {

// Status, content type (empty unless plain visible text), latency and the headers as a
// JSON object (lower-case names, the last value of a repeated name at its first place,
// values that are not plain visible text as empty texts).
HttpResponseInfo http_response_meta(const HttpResponse& response);

// By `responseType`: "json" (items at `jsonPath`, `customFields` choosing members),
// "json_raw" (body and body_parsed), "binary" and "pdf" (content in base64 and
// content_length), anything else (body as text). Text is decoded by the charset of
// the content type, UTF-8 when it names none; undecodable bytes become U+FFFD. A body
// that is not JSON, a path that finds nothing or JSON null give no items in "json".
std::vector<Row> response_to_rows(const HttpResponse& response, const HttpResponseInfo& meta,
                                  const HttpResponseSettings& settings);

// The body as UTF-8 text by the charset named in `content_type`.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace kx
