// Diagnostics that are not run events: single lines on standard error with a
// bracketed area prefix ("[reporter] ..."). Every line passes through the secret
// masking before it is written, in one write so that lines of different threads
// never interleave. Safe from any thread.
#pragma once

#include <string_view>

namespace kx {

// Writes `line` (expected to end with a line feed) to standard error, masked.
void diag_line(std::string_view line);

}  // namespace kx
