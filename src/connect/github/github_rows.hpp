// Rows of GitHub REST items: a fixed set of fields per kind (commit, repository,
// issue), each with a fixed value kind. Never fails: an item that is not an object
// gives a row of Null texts and counts, false flags and empty lists.
// Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/rows/row.hpp"
#include "engine/values/value.hpp"

namespace kx {

// sha, message, author_name, author_email, author_date, committer_name,
// committer_date, html_url.
Row github_commit_row(const Json& item);
// full_name, name, owner_login, description, private, fork, language,
// stargazers_count, forks_count, open_issues_count, default_branch, topics,
// html_url, created_at, updated_at, pushed_at.
Row github_repo_row(const Json& item);
// number, title, state, user_login, labels, assignees, comments, is_pull_request,
// html_url, created_at, updated_at, closed_at, body.
Row github_issue_row(const Json& item);

// A member as text: Null when missing or JSON null, a string as it is, any other
// value as its compact JSON text.
Value json_text_field(const Json& item, std::string_view name);
// The same for the member at the end of a path of member names; Null when a member
// is missing or a non-object stands on the way.
Value json_nested_text_field(const Json& item, std::initializer_list<std::string_view> path);

}  // namespace kx
