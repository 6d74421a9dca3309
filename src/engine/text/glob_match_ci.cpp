#include "engine/text/glob_match_ci.hpp"

#include "engine/text/glob_match.hpp"

namespace kx {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ci(char a, char b) { return lower_ascii(a) == lower_ascii(b); }

}  // namespace

bool glob_match_ci(std::string_view pattern, std::string_view name) { return glob_match_with(pattern, name, same_ci); }

}  // namespace kx
