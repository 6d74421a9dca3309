#include "nodes/web/github_source.hpp"
#include "engine/exec/settings_boundary.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "connect/github/github_rows.hpp"
#include "engine/exec/either_stop.hpp"
#include "engine/exec/node_messages.hpp"
#include "engine/plan/settings_getters.hpp"
#include "engine/values/value_text.hpp"
#include "nodes/arm_clock.hpp"
#include "nodes/collect_input_rows.hpp"

namespace kx {
namespace {

Row github_item_row(std::string_view entity, const Json& item) {
  if (entity == "commits") return github_commit_row(item);
  if (entity == "issues") return github_issue_row(item);
  return github_repo_row(item);
}

std::string github_connection_text(const NodeSpec& spec, std::string_view key) {
  return spec.resource.is_null() ? get_prop_str(spec, key, "") : get_resource_str(spec, key, "");
}

std::string github_target_field(const Row& row, const std::string& name) {
  const Value* value = row_get(row, name);
  return value == nullptr ? std::string() : value_to_text(*value);
}

}  // namespace

std::expected<std::uint64_t, std::string> run_github_source(const GithubRun& run, HttpClient& client,
                                                            const std::optional<RowSender>& output,
                                                            std::stop_token stop) {
  auto request = github_list_request(run.query);
  if (!request) return std::unexpected(std::move(request.error()));
  std::uint64_t count = 0;
  for (std::uint64_t page = 1;; ++page) {
    if (stop.stop_requested()) return count;
    auto fetched = github_get_page(client, run.base, run.token, *request, run.per_page, page, stop);
    if (!fetched) {
      if (stop.stop_requested()) return count;
      return std::unexpected(std::move(fetched.error()));
    }
    if (fetched->items.empty()) return count;
    for (const Json& item : fetched->items) {
      if (run.max_items != 0 && count >= run.max_items) return count;
      if (run.query.entity == "issues" && !run.include_prs && item.is_object() && item.contains("pull_request")) {
        continue;
      }
      Row row = github_item_row(run.query.entity, item);
      if (run.label) row_set(row, "_repo", Value(*run.label));
      ++count;
      if (output && output->send(std::move(row), stop) != SendStatus::Sent) return count;
    }
    if (!fetched->has_next) return count;
  }
}

NodeOutcome run_github_source(const NodeContext& ctx, std::optional<RowReceiver> input,
                              std::optional<RowSender> output) {
  const std::string& node_id = ctx.node.node_id;
  auto spec = build_node_spec(ctx.spec);
  if (!spec) return std::unexpected(fmt::format("github_source {}: {}", node_id, spec.error()));
  GithubRun common;
  common.token = github_connection_text(*spec, "token");
  common.base = github_base_url(github_connection_text(*spec, "baseUrl"));
  const std::string mode = get_prop_str(*spec, "mode", "config");
  common.query.entity = get_prop_str(*spec, "entity", "repos");
  common.query.owner_type = get_prop_str(*spec, "ownerType", "org");
  common.query.state = get_prop_str(*spec, "state", "open");
  common.query.branch = get_prop_str(*spec, "branch", "");
  common.include_prs = get_prop_str(*spec, "includePRs", "false") == "true";
  const std::string resource_per_page = spec->resource.is_null() ? "100" : get_resource_str(*spec, "perPage", "100");
  const auto per_page = parse_lenient_u64(Json(get_prop_str(*spec, "perPage", resource_per_page)));
  common.per_page = !per_page || *per_page >= 100 ? 100 : std::max<std::uint32_t>(static_cast<std::uint32_t>(*per_page), 1);
  common.max_items = parse_lenient_u64(Json(get_prop_str(*spec, "maxItems", "0"))).value_or(0);
  const bool per_row = mode == "per_row";
  const std::string owner_field = get_prop_str(*spec, "ownerField", "owner");
  const std::string repo_field = get_prop_str(*spec, "repoField", "repo");
  common.query.owner = get_prop_str(*spec, "owner", "");
  common.query.repo = get_prop_str(*spec, "repo", "");
  if (!per_row) {
    if (auto request = github_list_request(common.query); !request) {
      return std::unexpected(publish_failure(ctx, fmt::format("github_source {}: {}", node_id, request.error())));
    }
  }
  if (auto end = settings_read(ctx, *spec, "github_source")) return *end;

  auto client = github_client();
  if (!client) return std::unexpected(std::move(client.error()));
  const EitherStop stop(ctx.cancel, ctx.stop_signal.cut_token());
  const auto start = ArmClock::now();
  auto panel = [&](std::string_view level, std::string text) {
    emit_node_log(ctx.node, ctx.node.label, level, 0, std::move(text), "panel");
  };
  const std::string& entity = common.query.entity;
  std::uint64_t rows = 0;
  if (per_row) {
    std::vector<Row> targets;
    if (input) {
      while (auto row = input->recv(stop.token())) targets.push_back(std::move(*row));
    }
    panel("info", fmt::format("GitHub per-row: {} \u2014 {} targets", entity, targets.size()));
    for (const Row& target : targets) {
      if (stop.token().stop_requested() || (output && output->is_closed())) break;
      GithubRun run = common;
      run.query.owner = github_target_field(target, owner_field);
      run.query.repo = github_target_field(target, repo_field);
      if (run.query.owner.empty()) continue;
      run.label = run.query.repo.empty() ? run.query.owner : fmt::format("{}/{}", run.query.owner, run.query.repo);
      auto fetched = run_github_source(run, *client, output, stop.token());
      if (fetched) rows += *fetched;
      else panel("warn", fmt::format("GitHub [{}]: {}", *run.label, fetched.error()));
    }
  } else {
    auto parameter = collect_input_rows(node_id, "github_source", std::move(input), stop.token());
    if (!parameter) return std::unexpected(std::move(parameter.error()));
    panel("info", fmt::format("GitHub: {} \u2014 {}/{}", entity, common.query.owner, common.query.repo));
    auto fetched = run_github_source(common, *client, output, stop.token());
    if (!fetched) {
      return std::unexpected(publish_failure(ctx, fmt::format("github_source {}: {}", node_id, fetched.error())));
    }
    rows = *fetched;
  }
  const std::uint64_t elapsed = elapsed_ms_since(start);
  panel("ok", fmt::format("GitHub {}: {} rows in {}ms", entity, rows, elapsed));
  NodeStats stats{0, rows, 0, elapsed, std::nullopt};
  emit_node_completed(ctx.node, stats);
  return stats;
}

}  // namespace kx
