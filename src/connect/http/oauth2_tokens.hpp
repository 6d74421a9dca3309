// OAuth 2.0 access tokens of the HTTP nodes: the client-credentials grant with its
// process-wide cache (entries expire 30 s before the token does), and the renewal
// with a refresh token, whose results are kept for the life of the process (a refresh
// token rotated by the endpoint replaces the configured one in later renewals).
// Token requests are form posts through a client of their own (30 s limit).
// Thread-safe: each store has one lock, held for a lookup or an update only, never
// across a request.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "connect/http/http_settings.hpp"
#include "engine/json/json.hpp"

namespace kx {

// The client-credentials cache key: token URL, client id, scope, audience, client
// authentication mode and the SHA-256 of the client secret, so settings that differ
// in any of them never share a token.
std::string client_credentials_cache_key(const OAuth2Settings& settings);

// A cached token that is still valid, else a new one from the token endpoint.
// Errors: "OAuth2 CC: token request failed: {}", "OAuth2 CC: token HTTP {}",
// "OAuth2 CC: non-JSON response: {}", "OAuth2 CC: 'access_token' missing".
std::expected<std::string, std::string> fetch_client_credentials_token(const OAuth2Settings& settings,
                                                                       std::stop_token stop = {});
// How long a client-credentials token is kept: "expires_in" (a non-negative JSON
// integer) less 30 s, at least 1 s; 3570 s without a usable "expires_in".
std::chrono::seconds oauth2_token_lifetime(const Json& token_answer);

// Drops the cached client-credentials token of these settings.
void forget_client_credentials_token(const OAuth2Settings& settings);

// The renewal store's key: "{token URL}::{client id}::{configured refresh token}".
std::string oauth2_cache_key(const OAuth2Settings& settings);

// A new access token for the latest refresh token of these settings, stored under
// oauth2_cache_key with the refresh token the endpoint returned (if any). Errors:
// "OAuth2 refresh: request failed: {}", "OAuth2 refresh: token HTTP {}",
// "OAuth2 refresh: non-JSON response: {}", "OAuth2 refresh: 'access_token' missing".
std::expected<std::string, std::string> refresh_access_token(const OAuth2Settings& settings,
                                                             std::stop_token stop = {});

// The latest renewed access token of these settings, else the configured one.
std::string oauth2_access_token(const OAuth2Settings& settings);

// Renewal after a 401: "oauth2_cc" unless auto refresh is exactly "false";
// "oauth2_ac" with a refresh token and a token URL; never for other modes.
bool oauth2_refresh_enabled(std::string_view auth_type, const OAuth2Settings& settings);

}  // namespace kx
