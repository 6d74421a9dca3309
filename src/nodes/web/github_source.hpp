// The GitHub source node: lists repositories, issues or commits through the GitHub
// REST API, page after page, one row per item; once from its settings, or once per
// input row (owner and repository taken from the row, `_repo` added to each row).
// Blocking; runs on the node's own thread; a lane stop ends it between pages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "connect/github/github_client.hpp"
#include "engine/exec/node_context.hpp"
#include "engine/exec/row_channel.hpp"

namespace kx {

// One fetch: one owner and maybe one repository.
struct GithubRun {
  std::optional<std::string> label;  // per-row mode: written into each row as `_repo`
  std::string base;                  // API base address
  std::string token;
  GithubListQuery query;
  bool include_prs = false;
  std::uint32_t per_page = 100;
  std::uint64_t max_items = 0;  // 0: no limit
};

// The number of rows emitted (rows are counted also without an output), or the
// fetch's error text; rows sent before an error stay sent.
std::expected<std::uint64_t, std::string> run_github_source(const GithubRun& run, HttpClient& client,
                                                            const std::optional<RowSender>& output,
                                                            std::stop_token stop);

NodeOutcome run_github_source(const NodeContext& ctx, std::optional<RowReceiver> input,
                              std::optional<RowSender> output);

}  // namespace kx
