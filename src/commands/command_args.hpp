// Reading a command's arguments from its invocation payload, one argument at a time
// and by key, with the error text the invocation fails with:
// "invalid args `{key}` for command `{command}`: {cause}".
//
// An argument is declared by its key and the C++ type of its kind:
//   Arg<std::string>{"path"}                       text (required)
//   Arg<std::optional<std::string>>{"mainInput"}   optional text (absent or null: none)
//   Arg<std::uint32_t>, Arg<std::uint64_t>         unsigned numbers
//   Arg<std::optional<std::uint32_t>>, Arg<std::optional<bool>>
//   Arg<std::map<std::string, std::string>>        text map
//   Arg<Json>                                      any JSON value (required key)
//   Arg<SomeRequestRecord>{"request"}              a declared request record
// read_arg(payload, command, arg) reads one; the value rules and causes are the
// record reader's ("invalid type: {}, expected {}", "missing field `{}`", ...).
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {

// The arguments of one invocation: a parsed JSON object, or a raw byte payload
// (which no command reads).
struct InvokePayload {
  Json object = Json::object();
  bool raw_bytes = false;
};

template <class T>
struct Arg {
  using value_type = T;
  std::string_view key;
};

template <class T>
inline constexpr bool kOptionalKind = false;
template <class T>
inline constexpr bool kOptionalKind<std::optional<T>> = true;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

// The payload's value under `key`; null when the key is absent. Fails for a raw
// byte payload.
std::expected<const Json*, std::string> find_arg(const InvokePayload& payload, std::string_view command,
                                                 std::string_view key);

template <class T>
std::expected<T, std::string> read_arg(const InvokePayload& payload, std::string_view command, Arg<T> arg) {
  auto found = find_arg(payload, command, arg.key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) {
    if constexpr (kOptionalKind<T>) {
      return T{};
    } else {
      return std::unexpected(invalid_args_text(
          arg.key, command, std::string("command ") + std::string(command) + " missing required key " +
                                std::string(arg.key)));
    }
  }
  auto value = read_json_value<T>(**found);
  if (!value) return std::unexpected(invalid_args_text(arg.key, command, value.error()));
  return std::move(*value);
}

// A text argument.
inline std::expected<std::string, std::string> read_string_arg(const InvokePayload& payload,
                                                               std::string_view command, std::string_view key) {
  return read_arg(payload, command, Arg<std::string>{key});
}

}  // namespace kx
