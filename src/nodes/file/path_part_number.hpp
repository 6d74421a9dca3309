// Numbered variants of a file path ("data.csv" -> "data_1.csv"), used to find a
// free name for a new file. Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// "_" and n before the file name's first "." (when that dot is not the name's
// first character), else at the end of the name. The folder part ends at the last
// "/". Never fails.
std::string path_with_part_number(std::string_view path, std::uint64_t n);

}  // namespace kx
