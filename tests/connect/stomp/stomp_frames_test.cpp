// STOMP frames as text: taking frames off a buffer (heart-beats, content-length
// bodies with NUL bytes, frames split over reads), header escaping, message
// parsing, error texts, destinations, the exact SEND, SUBSCRIBE and CONNECT frames,
// and a peer that never answers CONNECT.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/free_port.hpp"
#include "connect/stomp/stomp_frames.hpp"
#include "connect/stomp/stomp_handshake.hpp"
#include "connect/stomp/stomp_publish.hpp"
#include "connect/stomp/stomp_receive.hpp"

namespace kx {
namespace stomp_frames_test {

using namespace std::string_literals;

// stomp_take_frame is checked through its three results. Frame moves one frame out of the buffer
// and drops its closing NUL; More and Malformed leave the buffer as it was and the frame empty, so
// a caller can append the next read and try again after More.
TEST(StompTakeFrame, Frames) {
  struct Case {
    const char* name;
    // Texts with a NUL inside need the s suffix: built from a plain literal, a std::string would
    // end at the first NUL and the case would test a shorter buffer.
    std::string buffer;
    // With content-length:5 the body a, NUL, LF, b, LF is taken whole, and the NUL after it ends
    // the frame. With 2 of the 5 bytes there the answer is More. With content-length:1 and the
    // body "ab", the byte after the counted one is b and not NUL, so the frame is Malformed.
    StompTake take;
    std::string frame;
    // What stays for the next call: the second frame of the same read, or the line break after a
    // NUL, which is left in the buffer and not made part of the frame.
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
    // A copy, because stomp_take_frame changes the buffer in place and the case is const.
    std::string buffer = c.buffer;
    std::string frame;
    EXPECT_EQ(stomp_take_frame(buffer, frame), c.take);
    EXPECT_EQ(frame, c.frame);
    EXPECT_EQ(buffer, c.left);
  }
}

TEST(StompHeaders, EscapingByVersion) {
  // Holds each character whose treatment depends on the version: LF, colon, backslash and CR.
  // Version 1.0 changes none of them, 1.1 escapes the first three and leaves CR, and 1.2 escapes
  // CR as well.
  const std::string value = "a\nb:c\\d\re";
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_0), value);
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_1), "a\\nb\\cc\\\\d\re");
  EXPECT_EQ(stomp_escape_header(value, StompVersion::V1_2), "a\\nb\\cc\\\\d\\re");
  EXPECT_EQ(stomp_unescape_header(stomp_escape_header(value, StompVersion::V1_2)), value);
  // The two \c become colons, while \t is no known escape and stays as its two characters instead
  // of being dropped or refused.
  EXPECT_EQ(stomp_unescape_header("ID\\cvm-1\\c2\\t"), "ID:vm-1:2\\t");
}

// A 1.0 session has no escapes: a CR or LF would end the header line, so the value is
// refused; CONNECT is never escaped, whatever the version.
TEST(StompHeaders, LineBreaksAreRefusedWhereNothingEscapesThem) {
  const StompConnectionParams broker{"h", 61613, "u", "p", "vh", false};
  // Returns a copy of `broker` with one text field replaced, chosen by member pointer, so a case
  // differs from a valid connection in that field alone.
  auto with = [&](std::string StompConnectionParams::*field, std::string value) {
    StompConnectionParams p = broker;
    p.*field = std::move(value);
    return p;
  };
  struct Case {
    const char* name;
    // In the first case, the value written as it is would end the header after "abc" and add a
    // reply-to header of its own. The result is therefore an error naming the header, not a value
    // with the break removed.
    std::expected<std::string, std::string> got;
    std::expected<std::string, std::string> want;
  } cases[] = {
      {"1.0, LF", stomp_header_value("correlation-id", "abc\nreply-to:/queue/x", StompVersion::V1_0),
       std::unexpected("STOMP 1.0: header 'correlation-id' cannot hold a line break")},
      {"1.0, CR", stomp_header_value("selector", "a\rb", StompVersion::V1_0),
       std::unexpected("STOMP 1.0: header 'selector' cannot hold a line break")},
      {"1.0, a colon goes as it is", stomp_header_value("selector", "a:b", StompVersion::V1_0), "a:b"},
      {"1.1 escapes", stomp_header_value("selector", "a\nb", StompVersion::V1_1), "a\\nb"},
      {"CONNECT login", stomp_connect_frame(with(&StompConnectionParams::username, "u\npasscode:x")),
       std::unexpected("STOMP: header 'login' of CONNECT cannot hold a line break")},
      {"CONNECT virtual host", stomp_connect_frame(with(&StompConnectionParams::vhost, "v\r")),
       std::unexpected("STOMP: header 'host' of CONNECT cannot hold a line break")},
      {"CONNECT client id", stomp_connect_frame(broker, "d\n"),
       std::unexpected("STOMP: header 'client-id' of CONNECT cannot hold a line break")},
  };
  // Comparing two std::expected objects checks the kind as well as the content: a value never
  // equals an error, even when the texts are the same.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(StompMessageParsing, HeadersAndBody) {
  // One message with several header forms: a name in other letter case, a space after the colon,
  // an escaped colon (10\c15 gives 10:15) and a line without a colon, which is passed over. The
  // first blank line ends the headers; the second belongs to the body and is kept.
  StompMessage m = parse_stomp_message("MESSAGE\nMessage-Id: 7\ndestination:/queue/a\nwhen:10\\c15\nno colon\n\nl1\n\nl2\n",
                                       "/queue/default");
  EXPECT_EQ(m.message_id, "7");
  EXPECT_EQ(m.destination, "/queue/a");
  EXPECT_EQ(m.headers.at("when"), "10:15");
  EXPECT_EQ(m.payload, "l1\n\nl2\n");
  // Without headers the destination falls back to the second argument, and an id starting with
  // "msg-" is made up, so the message still has both.
  StompMessage bare = parse_stomp_message("MESSAGE\n\n", "/queue/default");
  EXPECT_EQ(bare.destination, "/queue/default");
  EXPECT_TRUE(bare.message_id.starts_with("msg-"));
}

// The text is the message header, followed by the body after a dash unless the body only repeats
// it. A frame with neither gives its command, and a long body is cut: 301 characters become 300.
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

// A name that starts with a slash is kept and the type ignored. Otherwise exactly "topic" gives
// /topic/ and "Topic" falls to /queue/, as the type is compared with its letter case.
TEST(StompDestination, Names) {
  EXPECT_EQ(stomp_destination("orders", "topic"), "/topic/orders");
  EXPECT_EQ(stomp_destination("orders", "Topic"), "/queue/orders");
  EXPECT_EQ(stomp_destination("/queue/x", "topic"), "/queue/x");
  EXPECT_EQ(stomp_destination("", "queue"), "/queue/");
}

TEST(StompFramesWritten, ExactBytes) {
  const StompConnectionParams broker{"h", 61613, "u", "p", "vh", false};
  auto send = [&](std::string destination, std::string dest_type, std::string payload, bool persistent,
                  std::uint8_t priority, std::uint64_t ttl, std::optional<std::string> correlation) {
    // The fixed 1000 takes the place of the current time, which makes the frames repeatable: it
    // appears as receipt:send-1000, and a ttl of 250 gives expires:1250. A ttl of 0 writes no
    // expires header.
    return stomp_send_frame({broker, std::move(destination), std::move(dest_type), std::move(payload), persistent,
                             priority, ttl, std::move(correlation)},
                            StompVersion::V1_2, 1000)
        .value();
  };
  auto subscribe = [&](std::string destination, std::string dest_type, std::string ack,
                       std::optional<std::string> selector, std::size_t max_messages,
                       std::optional<std::uint32_t> prefetch, std::optional<std::string> durable) {
    // A refused frame makes value() throw, which fails the test. The fixed 5000 has no effect on
    // the expected bytes.
    return stomp_subscribe_frame({broker, std::move(destination), std::move(dest_type), std::move(ack),
                                  std::move(selector), 5000, max_messages, prefetch, std::move(durable)},
                                 StompVersion::V1_2)
        .value();
  };
  struct Case {
    const char* name;
    std::string frame;
    // Bytes, not characters, are counted: \xC3\xA9 is one letter and gives content-length:2.
    // Numbers are bounded: priority 15 is sent as 9, and a prefetch of 50 with a count of 3 as 3.
    // Prefetch 0, and a durable name on a queue, write no header, but an empty selector or
    // correlation id is still written.
    std::string want;
  } cases[] = {
      {"send to a topic, no expiry, no correlation id", send("orders", "topic", "hi", true, 4, 0, {}),
       "SEND\ndestination:/topic/orders\ncontent-length:2\ndelivery-mode:persistent\npersistent:true\npriority:4\n"
       "receipt:send-1000\n\nhi\0"s},
      {"send: bytes counted, expiry, empty correlation id, priority at most 9",
       send("/custom/x", "topic", "\xC3\xA9", false, 15, 250, ""),
       "SEND\ndestination:/custom/x\ncontent-length:2\ndelivery-mode:non-persistent\npriority:9\n"
       "receipt:send-1000\nexpires:1250\ncorrelation-id:\n\n\xC3\xA9\0"s},
      {"send: header values escaped, body kept", send("a:b", "Topic", "x\0y"s, true, 0, 0, "l1\nl2"),
       "SEND\ndestination:/queue/a\\cb\ncontent-length:3\ndelivery-mode:persistent\npersistent:true\npriority:0\n"
       "receipt:send-1000\ncorrelation-id:l1\\nl2\n\nx\0y\0"s},
      {"subscribe: automatic, no count, empty selector, prefetch 0, durable on a queue",
       subscribe("q", "queue", "CLIENT", "", 0, 0, "d"),
       "SUBSCRIBE\nid:sub-0\ndestination:/queue/q\nack:auto\nselector:\n\n\0"s},
      {"subscribe: client acknowledgement, prefetch, durable topic",
       subscribe("t", "topic", "client", {}, 0, 20, "d"),
       "SUBSCRIBE\nid:sub-0\ndestination:/topic/t\nack:client\nactivemq.prefetchSize:20\n"
       "activemq.subscriptionName:d\n\n\0"s},
      {"subscribe: a count acknowledges each kept message and bounds the prefetch",
       subscribe("q", "queue", "auto", "JMSPriority > 4", 3, 50, {}),
       "SUBSCRIBE\nid:sub-0\ndestination:/queue/q\nack:client-individual\nselector:JMSPriority > 4\n"
       "activemq.prefetchSize:3\n\n\0"s},
      {"connect with a client id", stomp_connect_frame(broker, "d").value(),
       "CONNECT\naccept-version:1.0,1.1,1.2\nhost:vh\nlogin:u\npasscode:p\nclient-id:d\n\n\0"s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, c.want) << c.name;
}

TEST(StompHandshake, SilentPeer) {
  std::uint16_t port = 0;
  const int fd = test::silent_loopback_listener(port);
  // The system completes a TCP connection to a listening socket without any reply from the program
  // behind it, so opening and writing succeed and the silence is met only in the handshake.
  auto socket = StompSocket::open("127.0.0.1", port, false, std::chrono::seconds(2));
  ASSERT_TRUE(socket.has_value());
  // The port 1 in these parameters has no effect: the socket is already open, and a CONNECT frame
  // carries the virtual host but no port.
  ASSERT_TRUE((*socket)->write_all(stomp_connect_frame({"127.0.0.1", 1, "u", "p", "/", false}).value()).has_value());
  // The 200 ms given here keep the test short. The expected text still says 10 s, so it does not
  // follow the wait that was passed in.
  EXPECT_EQ(stomp_handshake(**socket, {}, std::chrono::milliseconds(200)).error(),
            "STOMP: no answer to CONNECT within 10 s");
  ::close(fd);
}

}  // namespace stomp_frames_test
}  // namespace kx
