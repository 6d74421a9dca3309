// The FTP connection record from a node's connection resource (defaults, loose
// number and text forms, the "username" fallback) and from its JSON form.
#include <gtest/gtest.h>

#include "connect/ftp/ftp_params.hpp"
#include "engine/json/record_reader.hpp"

namespace kx {
namespace ftp_params_test {

// Builds connection records in two ways with different strictness. This helper wraps a resource in
// a node's JSON, builds the spec and reads it with ftp_params_from_config, which replaces unusable
// values by defaults. The record's own JSON form, read with read_json_text, instead fails on a
// missing key or a port out of range.
FtpConnectionParams from_resource(const char* resource_json) {
  auto spec = build_node_spec(Json::parse(std::string(R"({"props":{},"resource":)") + resource_json + "}"));
  EXPECT_TRUE(spec.has_value());
  return ftp_params_from_config(*spec);
}

TEST(FtpParamsFromConfig, NoResourceGivesDefaults) {
  // The host sits in the node's props and not in its resource, so it must have no effect.
  auto spec = build_node_spec(Json::parse(R"({"props":{"host":"ignored.example"}})"));
  ASSERT_TRUE(spec.has_value());
  const FtpConnectionParams p = ftp_params_from_config(*spec);
  EXPECT_EQ(p.protocol, "sftp");
  EXPECT_EQ(p.host, "localhost");
  EXPECT_EQ(p.port, 22);
  EXPECT_EQ(p.user, "");
  EXPECT_FALSE(p.password);
  EXPECT_FALSE(p.key_path);
  EXPECT_EQ(p.auth_type, "password");
  EXPECT_EQ(p.connect_timeout, 30u);
  // Reading the connection must not mark any of the node's props as used.
  EXPECT_TRUE(spec->used_props.snapshot().empty());
}

TEST(FtpParamsFromConfig, Readings) {
  struct Case {
    const char* resource;
    std::string protocol;
    // The default is 21 for exactly "ftp" and "ftps" and 22 otherwise, so "FTP" gets 22. Text such
    // as " +2121 " is read as a number, while 2121.5, -1, "abc" and 70000 fall back to the
    // default.
    std::uint16_t port;
    // A boolean becomes its text "true"; a list or an object counts as absent.
    std::string host;
    std::string user;
    // Blanks around the text are cut, so " pw " gives "pw", and a password of blanks alone gives
    // none.
    std::optional<std::string> password;
    // The text must be a number as a whole: "5" gives 5, but "5s" keeps 30.
    std::uint64_t timeout;
  } cases[] = {
      {R"({"protocol":"ftp"})", "ftp", 21, "localhost", "", {}, 30},
      {R"({"protocol":"ftps"})", "ftps", 21, "localhost", "", {}, 30},
      {R"({"protocol":"FTP"})", "FTP", 22, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":"2121"})", "ftp", 2121, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":" +2121 "})", "ftp", 2121, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":2121.5})", "ftp", 21, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":-1})", "ftp", 21, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":"abc"})", "ftp", 21, "localhost", "", {}, 30},
      {R"({"protocol":"ftp","port":70000})", "ftp", 21, "localhost", "", {}, 30},
      {R"({"user":"","username":"user2"})", "sftp", 22, "localhost", "user2", {}, 30},
      {R"({"user":"user1","username":"user2"})", "sftp", 22, "localhost", "user1", {}, 30},
      {R"({"user":"   "})", "sftp", 22, "localhost", "", {}, 30},
      {R"({"password":"   "})", "sftp", 22, "localhost", "", {}, 30},
      {R"({"password":" pw "})", "sftp", 22, "localhost", "", "pw", 30},
      {R"({"connectTimeout":"5"})", "sftp", 22, "localhost", "", {}, 5},
      {R"({"connectTimeout":"5s"})", "sftp", 22, "localhost", "", {}, 30},
      {R"({"host":true})", "sftp", 22, "true", "", {}, 30},
      {R"({"host":["a"]})", "sftp", 22, "localhost", "", {}, 30},
      {R"({"host":{"a":1}})", "sftp", 22, "localhost", "", {}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    const FtpConnectionParams p = from_resource(c.resource);
    EXPECT_EQ(p.protocol, c.protocol);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    EXPECT_EQ(p.connect_timeout, c.timeout);
  }
  EXPECT_FALSE(from_resource(R"({"keyPath":""})").key_path);
  EXPECT_EQ(from_resource(R"({"keyPath":"/k/id"})").key_path, "/k/id");
}

TEST(FtpParamsJson, RequiredKeysAndNulls) {
  auto read = [](const char* text) { return read_json_text<FtpConnectionParams>(text); };
  auto missing_user = read(R"({"protocol":"ftp","host":"h","port":21})");
  ASSERT_FALSE(missing_user.has_value());
  EXPECT_NE(missing_user.error().find("missing field `user`"), std::string::npos) << missing_user.error();
  // A null password reads as none, and the unknown key "label" is ignored.
  auto ok = read(R"({"protocol":"ftp","host":"h","port":21,"user":"u","password":null,"label":"x"})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_FALSE(ok->password);
  // 65536 is one more than a 16-bit port can hold; here that is an error, not a reason to use the
  // default.
  EXPECT_FALSE(read(R"({"protocol":"ftp","host":"h","port":65536,"user":"u"})").has_value());
}

}  // namespace ftp_params_test
}  // namespace kx
