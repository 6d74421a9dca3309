// GitHub items as rows: the fixed fields of each kind with their value kinds (texts
// that may be Null, counts, flags, lists) and items that lack members.
#include "connect/github/github_rows.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connect/github/github_client.hpp"
#include "engine/values/value_text.hpp"

namespace kx {
namespace github_rows_test {

// Checks how GitHub's JSON items become rows, and how list queries become request paths. Rows are
// turned into one line of text by render, which uses this helper to put the kind of each value
// before its text, so one comparison covers the columns, their order, their kinds and their
// contents.
const char* kind(const Value& v) {
  // Indexed by the position of the alternative held in Value, so the names must stay in the order
  // of its alternatives.
  static const char* const names[] = {"Null", "Bool", "Int", "Float", "Decimal", "String", "Date", "DateTime", "Json"};
  return names[v.index()];
}

// Gives "name=String:123,fork=Bool:false" and so on. The kind tells a Null from an empty String,
// which would otherwise look alike.
std::string render(const Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    out += fmt::format("{}{}={}:{}", i ? "," : "", row.schema->columns[i], kind(row.values[i]),
                       value_to_text(row.values[i]));
  }
  return out;
}

// Text fields accept a number, so 123 becomes "123", but counts and flags are strict: 5.0 and "5"
// give Null, and the text "true" gives false. Unknown members are dropped.
TEST(GithubRows, RepositoryKinds) {
  const Json item = Json::parse(R"({"full_name":"kx/a","name":123,"owner":{"login":"kx"},"description":null,
    "private":true,"fork":"true","stargazers_count":5,"forks_count":5.0,"open_issues_count":"5",
    "default_branch":"main","topics":["etl","http"],"html_url":"u","created_at":"c","extra":1})");
  EXPECT_EQ(render(github_repo_row(item)),
            "full_name=String:kx/a,name=String:123,owner_login=String:kx,description=Null:,private=Bool:true,"
            "fork=Bool:false,language=Null:,stargazers_count=Int:5,forks_count=Null:,open_issues_count=Null:,"
            "default_branch=String:main,topics=Json:[\"etl\",\"http\"],html_url=String:u,created_at=String:c,"
            "updated_at=Null:,pushed_at=Null:");
}

// A label without a name is skipped, and null assignees give an empty list, not Null. The
// pull_request key marks a pull request by being present, even when its value is null.
TEST(GithubRows, IssueLists) {
  const Json item = Json::parse(R"({"number":7,"title":"t","user":{"login":"ada"},
    "labels":[{"name":"urgent"},{"color":"red"},{"name":"ui"}],"assignees":null,"comments":2,"pull_request":null})");
  EXPECT_EQ(render(github_issue_row(item)),
            "number=Int:7,title=String:t,state=Null:,user_login=String:ada,labels=Json:[\"urgent\",\"ui\"],"
            "assignees=Json:[],comments=Int:2,is_pull_request=Bool:true,html_url=Null:,created_at=Null:,"
            "updated_at=Null:,closed_at=Null:,body=Null:");
}

TEST(GithubRows, CommitWithoutAuthorAndItemsThatAreNoObjects) {
  const Json item = Json::parse(R"({"sha":"abc","commit":{"message":"m","committer":{"name":"c","date":"d"}}})");
  EXPECT_EQ(render(github_commit_row(item)),
            "sha=String:abc,message=String:m,author_name=Null:,author_email=Null:,author_date=Null:,"
            "committer_name=String:c,committer_date=String:d,html_url=Null:");
  // An item that is no object still gives a row with all columns, each of them Null.
  EXPECT_EQ(render(github_commit_row(Json(3))),
            "sha=Null:,message=Null:,author_name=Null:,author_email=Null:,author_date=Null:,committer_name=Null:,"
            "committer_date=Null:,html_url=Null:");
}

TEST(GithubBaseUrl, TrimmedWithoutTrailingSlashes) {
  EXPECT_EQ(github_base_url("  "), kGithubPublicApi);
  // Blanks are cut as well as every slash at the end, not just one.
  EXPECT_EQ(github_base_url(" https://ghe.example/api/v3// "), "https://ghe.example/api/v3");
  EXPECT_EQ(github_base_url("//"), "");
}

TEST(GithubListRequest, PathsQueriesAndNames) {
  struct Case {
    // Members a row does not name keep the defaults of the struct.
    GithubListQuery query;
    std::string path_and_query;  // or the error
  } cases[] = {
      {{.entity = "issues", .owner = "kx", .repo = "a b", .state = "all"}, "/repos/kx/a%20b/issues&state=all"},
      {{.entity = "commits", .owner = "kx", .repo = "r"}, "/repos/kx/r/commits"},
      {{.entity = "commits", .owner = "kx", .repo = "r", .branch = "fix/x&y"}, "/repos/kx/r/commits&sha=fix%2Fx%26y"},
      {{.entity = "repos", .owner_type = "user", .owner = "ada"}, "/users/ada/repos"},
      {{.entity = "repos", .owner_type = "User", .owner = "ada"}, "/orgs/ada/repos"},
      {{.entity = "issues", .owner = "kx"}, "owner/repo missing"},
      {{.entity = "x"}, "owner missing"},
      {{.entity = "issues", .owner = "kx", .repo = "../../user"},
       "'../../user' is not an owner or repository name ('/' and '..' are not allowed)"},
      {{.entity = "commits", .owner = ".", .repo = "."}, "/repos/%2E/%2E/commits"},
      {{.entity = "repos", .owner = "a/b"}, "'a/b' is not an owner or repository name ('/' and '..' are not allowed)"},
  };
  for (const Case& c : cases) {
    auto request = github_list_request(c.query);
    // The extra query carries its own leading "&", so the parts are simply joined. Branch
    // "fix/x&y" is encoded to stay one value, owner type "User" does not count as "user", and a
    // missing owner is reported even for the unknown entity "x".
    EXPECT_EQ(request ? request->path + request->extra_query : request.error(), c.path_and_query);
  }
}

}  // namespace github_rows_test
}  // namespace kx
