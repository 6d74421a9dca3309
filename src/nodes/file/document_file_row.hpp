// A document file handed over whole to the parser right behind a File Input: the
// row that stands for the file (its path and how to read it) instead of the row
// holding its text, so that the parser reads the file as a stream. Only a File
// Input whose one reader is such a parser sends it (streamed_documents.hpp decides);
// nothing else ever sees one. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/json/json_data_reader.hpp"
#include "engine/rows/row.hpp"
#include "nodes/file/file_reader_options.hpp"

namespace kx {

struct DocumentFile {
  std::string path;
  std::string encoding;
  std::string json_path;  // json: the File Input's path; the document is the value there
  DocumentLimits limits;
};

// The row standing for `path`, read with `options`.
Row document_file_row(const std::string& path, const FileReadOptions& options);
// The file a row stands for; none for any other row.
std::optional<DocumentFile> document_file_of(const Row& row);

// The File Input's reading of a file it hands over: the file must open (its
// failure is the File Input's, as for any file it reads); one row goes to the sink.
std::expected<void, std::string> hand_over_document_file(const std::string& path, const FileReadOptions& options,
                                                         std::uint64_t& remaining, const RowSink& sink);

}  // namespace kx
