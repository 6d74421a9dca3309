// The answer to an HTTP Digest challenge (RFC 7616 with MD5 and MD5-sess, qop
// "auth" or none): the Authorization value built from a 401 answer's first
// WWW-Authenticate header. Pure apart from the random client nonce; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/http/http_client.hpp"

namespace kx {

// None when the answer has no usable Digest challenge: no www-authenticate header,
// a non-visible byte in it, another scheme, or an algorithm other than MD5 and
// MD5-sess (any letter case). The URI is the URL's path and query ("/" without a
// path). With qop auth: nc 00000001 and a client nonce of 16 hexadecimal digits
// from 8 random bytes.
std::optional<std::string> digest_authorization(const std::vector<HttpHeader>& response_headers,
                                                std::string_view username, std::string_view password,
                                                std::string_view method, std::string_view url);

// The same with a given client nonce (for checks against known answers).
std::optional<std::string> digest_authorization_with_cnonce(const std::vector<HttpHeader>& response_headers,
                                                            std::string_view username, std::string_view password,
                                                            std::string_view method, std::string_view url,
                                                            std::string_view cnonce);

// The request target of a URL text: from the first "/" after "://" to the end, "/"
// when there is none; a text without "://" as it is when it starts with "/", else
// with "/" put before it.
std::string digest_request_uri(std::string_view url);

}  // namespace kx
