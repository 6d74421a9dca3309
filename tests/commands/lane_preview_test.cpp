// The command of a node's Preview: the plan as the designer sends it, the answer as JSON
// text with its rows in the tagged form and the secret values the process knows written "***".
#include "commands/lane_preview.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/commands_test_util.hpp"
#include "engine/secrets/secret_store.hpp"
#include "nodes/file/file_writer_test_support.hpp"

namespace kx {
namespace {

using test::WriterFolder;

// The command's answer: the plan as the designer sends it, rows in the tagged form, a
// secret value the process knows written "***".
TEST(LanePreview, TheCommandAnswersTheResultAsJsonText) {
  WriterFolder dir;
  remember_secret_value("hunter2-preview");
  const std::string input = dir.write("p.csv", "price,note\n3.50,pw hunter2-preview\n");
  const Json node{
      {"node_id", "src"},
      {"node_type", "source_file"},
      {"label", "Prices"},
      {"config", Json::object()},
      {"spec",
       {{"props", {{"path", input}, {"format", "csv"}}},
        {"config",
         {{"fields",
           Json::parse(R"([{"name":"price","type":"decimal"},{"name":"note","type":"string"}])")}}}}}};
  const Json plan{{"run_id", "r"},
                  {"lanes", Json::array({Json{{"lane_id", "l"},
                                              {"label", "L"},
                                              {"nodes", Json::array({node})},
                                              {"edges", Json::array()},
                                              {"variables", Json::object()}}})},
                  {"bridges", Json::array()}};
  testing::internal::CaptureStderr();
  const CommandReply reply = invoke_command(
      "engine_preview_lane",
      Json{{"planJson", plan.dump()}, {"nodeId", "src"}, {"limit", 5}, {"runId", "preview_1"}});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const Json answer = Json::parse(reply->get<std::string>());
  EXPECT_EQ(
      answer.at("ports"),
      Json::parse(
          R"([{"port":"output","rows":[{"price":{"$kx_decimal":"3.50"},"note":"pw ***"}],"total":1}])"));
  EXPECT_EQ(answer.at("sources"),
            Json::parse(R"([{"node_id":"src","label":"Prices","rows":1,"cut":false}])"));
  EXPECT_TRUE(answer.at("error").is_null());
  EXPECT_TRUE(answer.at("writes").is_null());

  const CommandReply bad = invoke_command("engine_preview_lane", Json{{"planJson", "5"}, {"nodeId", "src"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Invalid plan: ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace kx
