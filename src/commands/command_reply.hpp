// The outcome of one desktop command: a JSON success value (already in the form the
// front end receives: null, a string, a number, a boolean, a record object, an
// array or a free JSON value) or the error text, passed on unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "engine/json/json.hpp"

namespace kx {

using CommandReply = std::expected<Json, std::string>;

inline CommandReply command_error(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace kx
