// Escaping of text for XML content and attribute values: & < > " ' become entities.
// A pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string xml_escape(std::string_view text);

}  // namespace kx
