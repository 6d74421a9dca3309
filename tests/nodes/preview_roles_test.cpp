// Which node kinds run in a preview, which record what they would write, and which
// have no sample before a run: every kind of the dispatcher is listed here, so a
// new kind cannot be previewed by running it before someone decides.
#include "nodes/preview_roles.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "nodes/node_dispatch.hpp"

namespace kx {
namespace {

using K = PreviewRoleKind;

NodePlan node_of(std::string type, Json props = Json::object()) {
  return NodePlan{"n", std::move(type), "n", Json::object(), Json{{"props", std::move(props)}}};
}

TEST(PreviewRoles, EveryKindOfTheDispatcherHasItsRole) {
  const std::map<std::string, K> expected = {
      {"source_file", K::Runs},
      {"source_db", K::Runs},
      {"source_ftp", K::Listens},
      {"dir_watcher", K::Runs},
      {"source_mqtt", K::Listens},
      {"webhook_receiver", K::Listens},
      {"watchdog", K::Listens},
      {"webhook_responder", K::Shows},
      {"source_activemq", K::Listens},
      {"sink_activemq", K::Writes},
      {"source_kafka", K::Listens},
      {"sink_kafka", K::Writes},
      {"mail_sink", K::Writes},
      {"shell_exec", K::Writes},
      {"ssh_exec", K::Writes},
      {"ldap_source", K::Runs},
      {"github_source", K::Runs},
      {"ldap_auth", K::Runs},
      {"source_http", K::Runs},
      {"http_request", K::Runs},
      {"sink_file", K::Writes},
      {"sink_ftp", K::Writes},
      {"sink_mqtt", K::Writes},
      {"sink_http", K::Writes},
      {"sink_db", K::Writes},
      {"bridge_out", K::Shows},
      {"bridge_in", K::Runs},
      {"tmap", K::Runs},
      {"log", K::Runs},
      {"join", K::Runs},
      {"transform", K::Runs},
      {"transform_fields", K::Runs},
      {"aggregate", K::Runs},
      {"report_generator", K::Runs},
      {"explode", K::Runs},
      {"materialize", K::Runs},
      {"json_serializer", K::Runs},
      {"json_parser", K::Runs},
      {"filter", K::Runs},
      {"xml_serializer", K::Runs},
      {"xml_parser", K::Runs},
      {"pivot", K::Runs},
      {"data_quality", K::Runs},
      {"window", K::Runs},
      {"union", K::Runs},
      {"script", K::Runs},
      {"error_handler", K::ErrorFlow},
      {"stop", K::Shows},
  };
  for (std::string_view id : node_type_ids()) {
    const std::string type(id);
    auto it = expected.find(type);
    ASSERT_NE(it, expected.end()) << type << " has no preview role decided in this test";
    const PreviewRole role = node_preview_role(node_of(type));
    EXPECT_EQ(role.kind, it->second) << type;
    if (role.kind != K::Runs) {
      EXPECT_FALSE(role.doing.empty()) << type;
    }
  }
  EXPECT_EQ(expected.size(), node_type_ids().size());
}

// The settings that decide: an HTTP call that is not a read is a write; a watching
// directory watcher listens.
TEST(PreviewRoles, SettingsThatMakeAKindWriteOrListen) {
  struct Case {
    const char* type;
    Json props;
    K kind;
    const char* doing;
  };
  const Case cases[] = {
      {"source_http", Json{{"method", "get"}}, K::Runs, ""},
      {"source_http", Json{{"method", "HEAD"}}, K::Runs, ""},
      {"source_http", Json{{"method", "post"}}, K::Writes, "sends POST requests"},
      {"http_request", Json{{"method", "DELETE"}}, K::Writes, "sends DELETE requests"},
      {"dir_watcher", Json{{"mode", "watch"}}, K::Listens, "watches a folder for new files"},
      {"dir_watcher", Json{{"mode", "scan"}}, K::Runs, ""},
  };
  for (const Case& c : cases) {
    const PreviewRole role = node_preview_role(node_of(c.type, c.props));
    EXPECT_EQ(role.kind, c.kind) << c.type << " " << c.props.dump();
    EXPECT_EQ(role.doing, c.doing) << c.type << " " << c.props.dump();
  }
  // The method of the HTTP resource counts when the node sets none.
  NodePlan from_resource = node_of("http_request");
  from_resource.spec["resource"] = Json{{"method", "PUT"}};
  EXPECT_EQ(node_preview_role(from_resource).kind, K::Writes);
}

}  // namespace
}  // namespace kx
