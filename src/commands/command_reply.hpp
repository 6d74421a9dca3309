// What a command body answers: the success value as JSON, or the error text unchanged.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kx {

using CommandReply = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace kx
