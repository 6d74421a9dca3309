// STOMP frames as text: taking frames off a buffer (heart-beats, content-length
// bodies with NUL bytes, frames split over reads), header escaping, message
// parsing, error texts, destinations, and a peer that never answers CONNECT.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/free_port.hpp"
#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_handshake.hpp"

namespace kx {
namespace stomp_frames_test {

using namespace std::string_literals;

TEST(StompTakeFrame, Frames) {
  struct Case {
    const char* name;
    std::string buffer;
    StompTake take;
    std::string frame;
    std::string left;
  } cases[] = {
      {"plain frame", "CONNECTED\nversion:1.2\n\n\0\n"s, StompTake::Frame, "CONNECTED\nversion:1.2\n\n", "\n"},
      {"two frames in one read", "RECEIPT\nreceipt-id:1\n\n\0MESSAGE\n\nx\0"s, StompTake::Frame,
       "RECEIPT\nreceipt-id:1\n\n", "MESSAGE\n\nx\0"s},
      {"counted body keeps NUL and line breaks", "MESSAGE\ncontent-length:5\n\na\0\nb\n\0"s, StompTake::Frame,
       "MESSAGE\ncontent-length:5\n\na\0\nb\n"s, ""},
      {"half a counted body", "MESSAGE\ncontent-length:5\n\na\0"s, StompTake::More, "", "MESSAGE\ncontent-length:5\n\na\0"s},
      {"half a frame", "MESSAGE\nid:1\n"s, StompTake::More, "", "MESSAGE\nid:1\n"},
      {"counted body without its NUL", "MESSAGE\ncontent-length:1\n\nab\0"s, StompTake::Malformed, "",
       "MESSAGE\ncontent-length:1\n\nab\0"s},
      {"CRLF headers", "ERROR\r\nmessage:x\r\n\r\nbody\0"s, StompTake::Frame, "ERROR\r\nmessage:x\r\n\r\nbody", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.buffer;
    std::string frame;
    EXPECT_EQ(stomp_take_frame(buffer, frame), c.take);
    EXPECT_EQ(frame, c.frame);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(StompHeaders, EscapingByVersion) {
  const std::string value = "a\nb:c\\d\re";
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_0), value);
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_1), "a\\nb\\cc\\\\d\re");
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_2), "a\\nb\\cc\\\\d\\re");
  EXPECT_EQ(stomp_unescape_header(stomp_escape_header(value, StompVersion::V1_2)), value);
  EXPECT_EQ(stomp_unescape_header("ID\\cvm-1\\c2\\t"), "ID:vm-1:2\\t");
}

TEST(StompMessageParsing, HeadersAndBody) {
  StompMessage m = parse_stomp_message("MESSAGE\nMessage-Id: 7\ndestination:/queue/a\nwhen:10\\c15\nno colon\n\nl1\n\nl2\n",
                                       "/queue/default");
  EXPECT_EQ(m.message_id, "7");
  EXPECT_EQ(m.destination, "/queue/a");
  EXPECT_EQ(m.headers.at("when"), "10:15");
  EXPECT_EQ(m.payload, "l1\n\nl2\n");
  StompMessage bare = parse_stomp_message("MESSAGE\n\n", "/queue/default");
  EXPECT_EQ(bare.destination, "/queue/default");
  EXPECT_TRUE(bare.message_id.starts_with("msg-"));
}

TEST(StompErrorText, Forms) {
  struct Case {
    std::string frame;
    std::string want;
  } cases[] = {
      {"ERROR\nmessage:Bad login\n\nBad login", "Bad login"},
      {"ERROR\nmessage:Bad login\n\nCheck the password\n", "Bad login \u2014 Check the password"},
      {"ERROR\r\nmessage: crlf \r\n\r\nbody", "crlf"},
      {"RECEIPT\nreceipt-id:1\n\n", "RECEIPT"},
      {"ERROR\n\n" + std::string(301, 'x'), std::string(300, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(stomp_error_text(c.frame), c.want) << c.frame;
}

TEST(StompDestination, Names) {
  EXPECT_EQ(stomp_destination("orders", "topic"), "/topic/orders");
  EXPECT_EQ(stomp_destination("orders", "Topic"), "/queue/orders");
  EXPECT_EQ(stomp_destination("/queue/x", "topic"), "/queue/x");
  EXPECT_EQ(stomp_destination("", "queue"), "/queue/");
}

TEST(StompHandshake, SilentPeer) {
  std::uint16_t port = 0;
  const int fd = test::silent_loopback_listener(port);
  auto socket = StompSocket::open("127.0.0.1", port, false, std::chrono::seconds(2));
  ASSERT_TRUE(socket.has_value());
  ASSERT_TRUE((*socket)->write_all(stomp_connect_frame({"127.0.0.1", 1, "u", "p", "/", false})).has_value());
  EXPECT_EQ(stomp_handshake(**socket, {}, std::chrono::milliseconds(200)).error(),
            "STOMP: no answer to CONNECT within 10 s");
  ::close(fd);
}

}  // namespace stomp_frames_test
}  // namespace kx
