// Default texts of node configuration fields shared by the record readers.
#pragma once

#include <string>

namespace kx {

// The data-quality rule's "repair" default.
inline std::string default_none() { return "none"; }
// The JSON serializer's "null_default" default.
inline std::string default_null() { return "null"; }

}  // namespace kx
