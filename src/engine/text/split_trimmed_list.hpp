// Splitting of comma-separated settings texts into names ("a, b,,c" gives a, b
// and c). A pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The pieces of `text` cut at every ",", each trimmed of white space at both ends,
// empty pieces left out, in text order.
std::vector<std::string> split_trimmed_list(std::string_view text);

}  // namespace kx
