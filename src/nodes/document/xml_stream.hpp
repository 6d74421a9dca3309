// The XML parser's streamed reading: a document read through expat in pieces,
// building the element tree of xml_tree.hpp as it goes, but keeping only what the
// records of one flow can reach: the open elements (their names and attributes)
// and the subtree of the record being read. Each record element is handed over
// when it closes and then dropped, so memory follows the largest record, not the
// document.
//
// A flow streams when its records can be told apart as they come and every field
// reads inside its record or an attribute of one of the record's ancestors;
// `xml_flow_whole_document_reason` says why another flow needs the whole tree.
// Pure apart from the input it pulls; a call belongs to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/xml_parser_config.hpp"
#include "engine/json/json_data_reader.hpp"
#include "nodes/document/xml_tree.hpp"

namespace kx {

// Why the flow's records need the whole document; none when they stream.
std::optional<std::string> xml_flow_whole_document_reason(const XmlParserFlow& flow);

enum class XmlReadFailure : std::uint8_t { Input, Syntax, Limit };

struct XmlReadError {
  XmlReadFailure kind = XmlReadFailure::Syntax;
  std::string message;
  std::uint64_t line = 0;    // from 1
  std::uint64_t column = 0;  // from 1
  // "{message} at line {line} column {column}"; an input error's message alone.
  std::string text() const;
};

struct XmlStreamSettings {
  bool trim = true;
  bool ignore_namespaces = true;
  DocumentLimits limits;
};

// Checks the whole document without keeping any of it.
std::expected<void, XmlReadError> xml_check_document(const TextPieces& input, const XmlStreamSettings& settings);

// Hands each record element of `flow` (with the tree that holds it and its open
// ancestors) to `on_record` in document order; a false answer stops the reading.
// The flow must stream (xml_flow_whole_document_reason gives none). The document
// is read to its end, so a later error still fails the reading.
std::expected<void, XmlReadError> xml_stream_records(
    const TextPieces& input, const XmlParserFlow& flow, const XmlStreamSettings& settings,
    const std::function<bool(const XmlTree&, std::uint32_t)>& on_record);

}  // namespace kx
