// The XML file reader (format xml): the whole decoded text as one row {"content"},
// unparsed; a parsing node downstream reads it. Blocking; a call belongs to one
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "nodes/file/file_reader_options.hpp"

namespace kx {

std::expected<void, std::string> read_xml_content(const std::string& path, const FileReadOptions& options,
                                                  std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
