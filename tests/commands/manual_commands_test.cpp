// The manual commands: where the index is found, its parse errors, and which
// manuals open in the viewer (through a recording launcher).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/manual_commands.hpp"
#include "commands_test_util.hpp"

namespace kx {
namespace manual_commands_test {
namespace fs = std::filesystem;

// An app whose manual folders lie in a temporary directory and whose launcher notes the call
// without starting a program. Both folders exist but hold no index, so each test places the files
// it needs.
struct Manuals {
  TempFolder dir;
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  // Shared with the launcher, which holds its own pointer to the list: calls show up here, and the
  // list stays valid as long as either side exists.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();

  Manuals() {
    app->resource_dir = dir.path / "res";
    app->dev_manuals_dir = dir.path / "docs/manuals/pdf";
    fs::create_directories(app->resource_dir / "manuals");
    fs::create_directories(app->dev_manuals_dir);
    app->launch = [opened = opened](const std::string& program, const std::vector<std::string>& args) {
      // Only the first argument is kept; a launch without arguments would make `at(0)` throw.
      opened->push_back(program + " " + args.at(0));
      return std::expected<void, std::string>{};
    };
  }
  fs::path installed() const { return app->resource_dir / "manuals"; }
};

// The installed folder exists from the start, but only an index file in it takes precedence. Until
// then the development index is answered.
TEST(ManualCommands, InstalledIndexWinsOverTheDevelopmentFolder) {
  Manuals m;
  put_file(m.app->dev_manuals_dir / "manuals.json", R"({"manuals":[{"id":"dev"}]})");
  EXPECT_EQ(invoke_command("manuals_list", Json::object(), m.app),
            Json::parse(R"({"manuals":[{"id":"dev"}]})"));
  put_file(m.installed() / "manuals.json", R"({"manuals":[{"id":"user-guide","order":2}],"extra":1})");
  // An argument the command does not know is ignored, and fields such as "extra" come back
  // unchanged from the file.
  EXPECT_EQ(invoke_command("manuals_list", {{"app", 5}}, m.app),
            Json::parse(R"({"manuals":[{"id":"user-guide","order":2}],"extra":1})"));
}

// The steps build on each other in one folder: no files, a PDF without index, then two broken
// indexes.
TEST(ManualCommands, IndexFaults) {
  Manuals m;
  EXPECT_EQ(manuals_list(*m.app), command_error("the manuals are not installed"));
  put_file(m.installed() / "guide.pdf", "%PDF");  // PDF files alone are no index
  EXPECT_EQ(manuals_list(*m.app), command_error("the manuals are not installed"));
  put_file(m.installed() / "manuals.json", "{} []");
  // The first value ends at column 2, a space follows, and the "[" at column 4 is the first
  // character too many.
  EXPECT_EQ(manuals_list(*m.app), command_error("manuals.json: trailing characters at line 1 column 4"));
  put_file(m.installed() / "manuals.json", "");
  // An empty index counts as present but unreadable, so the answer differs from that of a missing
  // one.
  EXPECT_EQ(manuals_list(*m.app),
            command_error("manuals.json: EOF while parsing a value at line 1 column 0"));
}

TEST(ManualCommands, OpensOnlyListedManualsFromTheFolder) {
  Manuals m;
  // "../secret" and "a.b" are listed and still answered as unknown, so being in the index is not
  // enough: the form of the id counts too.
  put_file(
      m.installed() / "manuals.json",
      R"({"manuals":[{"id":"user-guide"},{"id":"../secret"},{"id":"missing"},{"id":"a.b"},{"id":"folder"}]})");
  put_file(m.installed() / "user-guide.pdf", "%PDF");
  // The path exists but is a directory, and must be answered like a missing file.
  fs::create_directory(m.installed() / "folder.pdf");
  const std::string folder = m.installed().string();
  struct Case {
    std::string id;
    CommandReply reply;
  };
  const Case cases[] = {
      {"user-guide", Json(nullptr)},
      {"../secret", command_error("unknown manual: ../secret")},
      {"a.b", command_error("unknown manual: a.b")},
      {"", command_error("unknown manual: ")},
      {"absent", command_error("unknown manual: absent")},
      {"missing", command_error("manual file missing: " + folder + "/missing.pdf")},
      {"folder", command_error("manual file missing: " + folder + "/folder.pdf")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(invoke_command("manual_open", {{"id", c.id}}, m.app), c.reply) << c.id;
  // One entry for the whole table: the refused ids did not reach the launcher.
  EXPECT_EQ(*m.opened, std::vector<std::string>{"xdg-open " + folder + "/user-guide.pdf"});

  m.app->launch = [](const std::string&, const std::vector<std::string>&) {
    return std::expected<void, std::string>(std::unexpect, "No such file or directory");
  };
  EXPECT_EQ(manual_open(*m.app, "user-guide"),
            command_error("cannot open the PDF viewer (xdg-open): No such file or directory"));
}

}  // namespace
}  // namespace kx
