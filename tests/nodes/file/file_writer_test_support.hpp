// Helpers for the file writer tests: a private temporary folder, settings built
// from panel values, writing rows into one file, and the nodes of a lane plan.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nodes/file/file_row_writer.hpp"
#include "nodes/file/file_sink_settings.hpp"
#include "nodes/output_target.hpp"
#include "engine/plan/node_spec.hpp"
#include "engine/plan/plan.hpp"
#include "engine/rows/row_builders.hpp"

#include "support/temp_folder.hpp"

namespace kx::test {

using WriterFolder = TempFolder;

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::expected<FileSinkSettings, std::string> settings_from(Json props) {
  auto spec = build_node_spec(Json{{"props", std::move(props)}});
  if (!spec) return std::unexpected(spec.error());
  return read_file_sink_settings(*spec);
}

inline FileSinkSettings settings_of(Json props) {
  auto s = settings_from(std::move(props));
  EXPECT_TRUE(s.has_value()) << s.error();
  return s ? std::move(*s) : FileSinkSettings{};
}

// Opens, writes every row with the first row's columns (or the given list), closes.
inline std::expected<WrittenFile, std::string> write_file(const FileSinkSettings& settings, const std::string& path,
                                                          const std::vector<Row>& rows,
                                                          std::vector<std::string> columns = {}) {
  auto target = open_file_target(settings, path);
  if (!target) return std::unexpected(target.error());
  if (columns.empty() && !rows.empty()) columns = rows.front().schema->columns;
  ColumnHints hints;
  for (const auto& row : rows) {
    if (auto w = write_file_row(*target, row, columns, hints, settings); !w) return std::unexpected(w.error());
  }
  return close_file_target(std::move(*target), settings);
}

// A node of a lane plan with its panel settings `props` and its plan `config`.
inline NodePlan lane_node(std::string id, std::string type, Json props, Json config = Json::object()) {
  NodePlan n;
  n.node_id = id;
  n.node_type = std::move(type);
  n.label = "node " + id;
  n.config = config;
  n.spec = Json{{"props", std::move(props)}, {"config", std::move(config)}};
  return n;
}

}  // namespace kx::test
