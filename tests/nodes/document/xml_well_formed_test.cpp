// The XML serializer's well-formedness check, and texts that go through the
// serializer and come back unchanged from the XML reader.
#include "nodes/document/xml_well_formed.hpp"

#include <gtest/gtest.h>

#include "nodes/document/xml_round_trip_support.hpp"

namespace kx {
namespace xml_well_formed_test {

// The verdicts are those of libxml2 (xmllint) on the same texts.
TEST(XmlWellFormed, RefusesWhatAConformingReaderRefuses) {
  // An empty message means the text is well formed. Byte positions count from zero. Token errors
  // point into the text: in <a><b></a> byte 8 is the name after the "</" that starts at byte 6.
  // Prefix errors point at the start of the element instead: xsi:nil is reported at byte 17, where
  // <p:b opens, not at the attribute. A wrong number of root elements and unclosed elements come
  // without a position.
  const std::pair<const char*, const char*> cases[] = {
      {"<a><b/></a>", ""},
      {"<a/><b/>", "2 root elements (expected 1)"},
      {"<a/><b/><c><d/></c>", "3 root elements (expected 1)"},
      {"", "0 root elements (expected 1)"},
      {"<a><b>", "unclosed elements"},
      {"<a><b></a>", "at byte 8: mismatched tag"},
      {"<a>\x01</a>", "at byte 3: character not allowed in XML"},
      {"<r/>x", "at byte 4: junk after document element"},
      {"x<r/>", "at byte 1: not well-formed (invalid token)"},
      {"<r a=\"<\"/>", "at byte 6: not well-formed (invalid token)"},
      {"<r>]]></r>", "at byte 5: not well-formed (invalid token)"},
      {"<r><!-- a -- b --></r>", "at byte 12: not well-formed (invalid token)"},
      {"<r/><?xml version=\"1.0\"?>", "at byte 4: junk after document element"},
      {"<r><?xml version=\"1.0\"?></r>", "at byte 3: XML or text declaration not at start of entity"},
      {"<a>&nbsp;</a>", "at byte 3: undefined entity"},
      {"<a x=\"1\" x=\"2\"/>", "at byte 9: duplicate attribute"},
      {"<p:a/>", "at byte 0: undeclared prefix 'p'"},
      {"<p:a xmlns:p=\"u\"><p:b xsi:nil=\"true\"/></p:a>", "at byte 17: undeclared prefix 'xsi'"},
      {"<p:a xmlns:p=\"u\"><p:b/></p:a>", ""},
      {"<r xmlns:p=\"\"/>", "at byte 0: the prefix 'p' is bound to an empty namespace"},
      {"<r xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" a:x=\"1\" b:x=\"2\"/>",
       "at byte 0: an attribute is repeated under two prefixes of one namespace"},
      {"<r xmlns:a=\"urn:u\" xmlns:b=\"urn:v\" a:x=\"1\" b:x=\"2\"/>", ""},
      {"<a:b:c xmlns:a=\"urn:u\"/>", "at byte 0: invalid qualified name 'a:b:c'"},
      {"<r xmlns:xml=\"urn:u\"/>", "at byte 0: the prefix 'xml' cannot be bound to another namespace"},
      {"<r xmlns:p=\"a b\"/>", "at byte 0: 'a b' is not a valid URI"},
      {"<r xmlns:p=\"http://example.com/a?b#c\" xml:lang=\"en\"/>", ""},
      {"<?xml version=\"2.0\"?><r/>", "at byte 0: unsupported XML version '2.0'"},
      {"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><r/>", "at byte 0: unsupported encoding 'no-such-encoding'"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", ""},
      {"<!DOCTYPE r [<!ENTITY e \"hi\">]><r a=\"&e;\">&e;</r>", ""},
      {"<!DOCTYPE r [<!ENTITY % p \"<!ENTITY g 'v'>\"> %p;]><r>&g;</r>", ""},
      {"<!DOCTYPE r [<!ENTITY % p \"\"> %p;]><r a=\"&u;\"/>", "at byte 35: undefined entity '&u'"},
      {"<r a=\"&#13;&#9;&#10;\">&#13;<![CDATA[<&>]]><!-- c --><?p d?></r>", ""},
  };
  // The text is printed on failure, since many of the messages look alike and would not identify
  // the case.
  for (const auto& [text, problem] : cases) EXPECT_EQ(xml_well_formed_problem(text), problem) << text;
}

TEST(XmlWellFormed, OnErrorChoosesTheOutcome) {
  // With the check switched off, even an unclosed document passes, whatever the second argument
  // says.
  EXPECT_TRUE(std::holds_alternative<XmlCheckPass>(check_xml_well_formed(false, "reject", "<a><b>")));
  EXPECT_TRUE(std::holds_alternative<XmlCheckSkip>(check_xml_well_formed(true, "skip", "<a><b>")));
  // This outcome is a pass too, but with the document replaced by empty text, so a caller sees no
  // failure.
  EXPECT_EQ(std::get<XmlCheckPass>(check_xml_well_formed(true, "empty", "<a><b>")).text, "");
  EXPECT_EQ(std::get<XmlCheckStop>(check_xml_well_formed(true, "stop", "<a><b>")).message, "unclosed elements");
  // The setting is matched by exact case: "Skip" is not "skip" and ends in a rejection that
  // carries the message.
  EXPECT_EQ(std::get<XmlCheckReject>(check_xml_well_formed(true, "Skip", "<a><b>")).message, "unclosed elements");
}

// White space that a reader normalises (a carriage return anywhere; tab and line
// feed in attributes) is written so that it reads back as it was.
TEST(XmlWellFormed, ValuesReadBackUnchanged) {
  // Holds a CRLF pair, a lone carriage return, a tab, a line feed followed by two spaces, the
  // markup characters with both kinds of quote, and a two-byte UTF-8 letter. Written raw, the CRLF
  // would be read back as a single line feed, and in an attribute the tab would come back as a
  // space.
  const std::string text = "a\r\nb\tc\rd\n  e &<>\"' \xC3\xA9";
  // The same text travels once as element content and once as an attribute value, because the two
  // places have different normalisation rules.
  const test::XmlRoundTrip back = test::xml_round_trip(text, text);
  // The written document must also pass the checker, so the escapes used to protect the white
  // space have to be legal XML themselves.
  EXPECT_EQ(xml_well_formed_problem(back.document), "") << back.document;
  EXPECT_EQ(back.text, text) << back.document;
  EXPECT_EQ(back.attribute, text) << back.document;
}

}  // namespace xml_well_formed_test
}  // namespace kx
