// Shared pieces of the fuzz targets: the property check that stops the run with a
// message, the input as text, a scratch file holding the input for the file readers,
// and equality of values as the evaluators produce them.
// Each target defines LLVMFuzzerTestOneInput; libFuzzer drives it in the fuzzing
// build and fuzz/replay_main.cpp runs it over the seed corpus in the test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/value.hpp"

// Stops the run (a finding) when a property does not hold.
#define KX_FUZZ_CHECK(cond, what)                                   \
  do {                                                              \
    if (!(cond)) ::kx::fuzz::property_failed(#cond, (what), __FILE__, __LINE__); \
  } while (0)

namespace kx::fuzz {

[[noreturn]] void property_failed(const char* cond, std::string_view what, const char* file, int line);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes `bytes` to this process's scratch file with the given extension (".csv") and
// returns its path. The file is overwritten by the next call.
std::string scratch_file(std::string_view bytes, std::string_view extension);

// Same kind and same content; NaN equals NaN, zeros keep their sign, decimals and
// texts compare by their written form.
bool same_value(const Value& a, const Value& b);

// Takes one byte from the front of `in` (0 when empty).
inline std::uint8_t take_byte(std::string_view& in) {
  if (in.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(in.front());
  in.remove_prefix(1);
  return b;
}

}  // namespace kx::fuzz
