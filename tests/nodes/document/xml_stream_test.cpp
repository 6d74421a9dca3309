/*
 * Reads the same XML in two ways, as a whole tree and as a stream of pieces, and requires the same
 * records from both. by_tree gives the reference, by_stream the result under test; both use
 * xml_parser_extract and record_text, so a difference comes from how the records were found and
 * handed over. The remaining tests cover what the comparison cannot: the place reported for an
 * unreadable document, the limits on depth and value size, and the reasons why a flow has to be
 * read whole.
 */
#include "nodes/document/xml_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/values/value_text.hpp"

namespace kx {
namespace {

// Hands out the text `piece` bytes at a time, then empty views once it is used up: "abcdefg" by 3
// gives "abc", "def", "g", "". The text is captured by reference and must outlive the returned
// function.
TextPieces pieces_of(const std::string& text, std::size_t piece) {
  // The position is shared, so copies of the function go on from the same place instead of
  // starting again.
  auto at = std::make_shared<std::size_t>(0);
  return [&text, piece, at]() -> std::expected<std::string_view, std::string> {
    const std::size_t n = std::min(piece, text.size() - *at);
    std::string_view out(text.data() + *at, n);
    *at += n;
    return out;
  };
}

XmlParserFlow flow_of(std::string xpath, std::vector<std::pair<std::string, std::string>> fields,
                      bool repeating = true) {
  XmlParserFlow flow;
  flow.id = "out";
  flow.xpath = std::move(xpath);
  flow.isRepeating = repeating;
  for (auto& [name, path] : fields) {
    XmlParserField f;
    f.name = name;
    f.xpath = path;
    // With "error", a missing field marks the record, which record_text shows as "!". The
    // comparison then covers missing fields as well as values.
    f.onMissing = "error";
    flow.fields.push_back(std::move(f));
  }
  return flow;
}

// A record as text: "name=value;..." and a mark for a missing required field.
std::string record_text(const Extracted& e) {
  std::string out = e.mark == ExtractMark::KeptWithError ? "!" : "";
  for (std::size_t i = 0; i < e.row.values.size(); ++i) {
    out += e.row.schema->columns[i] + "=" + value_to_text(e.row.values[i]) + ";";
  }
  return out;
}

std::vector<std::string> by_tree(const std::string& doc, const XmlParserFlow& flow, const XmlExtractOptions& o) {
  auto tree = xml_parse_tree(doc, o.trim_text);
  EXPECT_TRUE(tree) << doc;
  // The function returns a value, so it cannot use ASSERT; it leaves by hand before the tree is
  // used.
  if (!tree) return {};
  FailureTally failures;
  std::vector<std::string> out;
  const auto selected = xml_select(*tree, flow.xpath, o.ignore_namespaces);
  // A flow that does not repeat takes the first match at most, and none when nothing matched.
  const std::size_t taken = flow.isRepeating ? selected.size() : std::min<std::size_t>(selected.size(), 1);
  for (std::size_t i = 0; i < taken; ++i) out.push_back(record_text(xml_parser_extract(*tree, selected[i], flow, o, failures)));
  return out;
}

std::expected<std::vector<std::string>, XmlReadError> by_stream(const std::string& doc, const XmlParserFlow& flow,
                                                                 const XmlExtractOptions& o, std::size_t piece,
                                                                 DocumentLimits limits = {}) {
  FailureTally failures;
  std::vector<std::string> out;
  // The order here is trim, then namespaces, the reverse of the XmlExtractOptions built in
  // RecordsMatchTheWholeTree. Both are flags, so swapping them would compile without complaint.
  XmlStreamSettings settings{o.trim_text, o.ignore_namespaces, limits};
  // The callback keeps each record it is given and always returns true. For a flow that does not
  // repeat, it is therefore the reader that must stop after one.
  auto read = xml_stream_records(pieces_of(doc, piece), flow, settings, [&](const XmlTree& tree, std::uint32_t e) {
    out.push_back(record_text(xml_parser_extract(tree, e, flow, o, failures)));
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

TEST(XmlStream, RecordsMatchTheWholeTree) {
  // The line 'z' sits under <other> and must not be selected by /orders/order/line. The rest mixes
  // CDATA with text, pads a quantity with spaces and puts escapes in an attribute.
  const std::string orders =
      "<?xml version='1.0'?><!-- c --><orders batch='7'><order id='1'><line sku='a'><qty> 2 </qty></line>"
      "<line sku='b'><qty>3</qty><note><![CDATA[ x ]]> y </note></line></order><other><line sku='z'/></other>"
      "<order id='2'><line sku='c' t='a&amp;b&#65;'/></order></orders>";
  struct Case {
    std::string doc;
    XmlParserFlow flow;
  };
  const std::vector<Case> cases = {
      {orders, flow_of("/orders/order/line", {{"sku", "@sku"}, {"qty", "qty"}, {"order", "/orders/order/@id"},
                                              {"batch", "/orders/@batch"}, {"root", "/@batch"}, {"note", "note"},
                                              {"t", "@t"}, {"all", "text()"}, {"self", "/orders/order/line"}})},
      {orders, flow_of("/orders/order[*]/line[*]", {{"qty", "/orders/order/line/qty"}, {"sku", "/orders/order/line/@sku"}})},
      {orders, flow_of("/order/line", {{"sku", "@sku"}})},     // root not named as the first piece
      {orders, flow_of("line", {{"sku", "@sku"}})},            // the root's children only: none
      {orders, flow_of("/orders/order", {{"id", "@id"}, {"first", "line/@sku"}, {"q", "line/qty"}})},
      {orders, flow_of("/orders/order/line", {{"sku", "@sku"}}, false)},  // the first record only
      {orders, flow_of("/orders", {{"b", "@batch"}, {"text", "text()"}})},  // the root is the record
      {orders, flow_of("", {{"b", "@batch"}})},
      {"<a:r xmlns:a='u'><a:i a:k='1'>x</a:i><i k='2'/></a:r>", flow_of("/r/i", {{"k", "@k"}, {"v", "text()"}})},
      {"<r><i>&nbsp;&custom;</i><i v='a&nbsp;b' w='ok'/></r>", flow_of("/r/i", {{"v", "@v"}, {"w", "@w"}, {"t", "text()"}})},
      {"<r><i>1</i></r><r><i>2</i></r>", flow_of("/r/i", {{"t", "text()"}})},  // a later top-level element is never read
      {"<r>\n  <i>\r\n a \n</i>\n</r>", flow_of("/r/i", {{"t", "text()"}})},
  };
  for (const Case& c : cases) {
    for (const bool trim : {true, false}) {
      for (const bool ns : {true, false}) {
        const XmlExtractOptions o{ns, trim, false};
        const std::vector<std::string> expected = by_tree(c.doc, c.flow, o);
        // One byte at a time splits every tag, reference and CDATA mark across pieces; 65536 holds
        // each of these documents in one.
        for (std::size_t piece : {1u, 5u, 1u << 16}) {
          auto streamed = by_stream(c.doc, c.flow, o, piece);
          ASSERT_TRUE(streamed) << c.doc << ": " << streamed.error().text();
          EXPECT_EQ(*streamed, expected) << c.flow.xpath << " trim " << trim << " ns " << ns << " piece " << piece;
        }
      }
    }
  }
}

TEST(XmlStream, UnreadableDocumentsFailWithTheirPlace) {
  const XmlParserFlow flow = flow_of("/r/i", {{"t", "text()"}});
  struct Case {
    std::string doc;
    std::string error;
  };
  // Columns count from 1. "<r><i>1</i><i>2" has 15 characters, so its end is column 16. A
  // mismatched tag is placed at the name after "</", a repeated attribute at its second name, and
  // a bare ampersand at the character after it.
  const std::vector<Case> cases = {
      {"<r><i>1</i><i>2", "the document is truncated: an element is not closed at line 1 column 16"},
      {"<r>\n<i>1</j></r>", "mismatched tag at line 2 column 7"},
      {"<r><i a='1' a='2'/></r>", "duplicate attribute at line 1 column 13"},
      {"", "no element found at line 1 column 1"},
      {"<r><i>1 & 2</i></r>", "not well-formed (invalid token) at line 1 column 10"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> records;
    // Pieces of three bytes show that the place is counted over the whole document and not within
    // a piece.
    auto read = by_stream(c.doc, flow, XmlExtractOptions{}, 3);
    ASSERT_FALSE(read) << c.doc;
    EXPECT_EQ(read.error().kind, XmlReadFailure::Syntax);
    EXPECT_EQ(read.error().text(), c.error) << c.doc;
    // The check without a flow must refuse the same documents with the same words.
    auto checked = xml_check_document(pieces_of(c.doc, 3), XmlStreamSettings{});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), c.error);
  }
}

TEST(XmlStream, LimitsAreCheckedWhileReading) {
  DocumentLimits limits;
  limits.max_depth = 4;
  limits.max_value_bytes = 1 << 20;
  const XmlParserFlow flow = flow_of("/r/i", {{"t", "text()"}});
  // r, i, a and b fill the four levels; <c/> would be the fifth and starts at column 13. The
  // document below stops at b, exactly at the limit, and is accepted.
  auto deep = by_stream("<r><i><a><b><c/></b></a></i></r>", flow, XmlExtractOptions{}, 4, limits);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, XmlReadFailure::Limit);
  EXPECT_EQ(deep.error().text(),
            "the document nests deeper than the limit of 4 levels (raise it with the setting 'maxDepth') at line 1 "
            "column 13");
  EXPECT_TRUE(by_stream("<r><i><a><b/></a></i></r>", flow, XmlExtractOptions{}, 4, limits));

  // One byte over the limit. It arrives in pieces of 64 KB, so no single piece is too long and the
  // length has to be added up.
  const std::string long_text = "<r><i>" + std::string((1 << 20) + 1, 'x') + "</i></r>";
  auto text = by_stream(long_text, flow, XmlExtractOptions{}, 1 << 16, limits);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "a text value is longer than the limit of 1 MB (raise it with the setting 'maxValueMB')");
  // One token (an attribute value) is held by expat whole: its growth stops at the limit.
  const std::string long_attribute = "<r><i v='" + std::string(8 << 20, 'x');
  auto attribute = by_stream(long_attribute, flow, XmlExtractOptions{}, 1 << 16, limits);
  ASSERT_FALSE(attribute);
  EXPECT_EQ(attribute.error().kind, XmlReadFailure::Limit);
  // Text outside every record is not kept, so it is not limited either.
  const std::string outside = "<r>" + std::string(2 << 20, 'y') + "<i>1</i></r>";
  auto kept = by_stream(outside, flow, XmlExtractOptions{}, 1 << 16, limits);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, std::vector<std::string>{"t=1;"});
}

TEST(XmlStream, FlowsThatNeedTheWholeDocumentSayWhy) {
  // Attributes of the record and of the elements above it are known by the time the record starts,
  // so these fields allow streaming.
  EXPECT_FALSE(xml_flow_whole_document_reason(flow_of("/a/b/c", {{"x", "@x"}, {"y", "/a/@y"}, {"z", "/a/b/@z"}})));
  const auto twice = xml_flow_whole_document_reason(flow_of("/a/a/c", {}));
  ASSERT_TRUE(twice);
  EXPECT_NE(twice->find("names one element twice in a row"), std::string::npos);
  const auto sibling = xml_flow_whole_document_reason(flow_of("/a/b/c", {{"title", "/a/head/title"}}));
  ASSERT_TRUE(sibling);
  EXPECT_EQ(*sibling, "the field 'title' reads '/a/head/title', outside its record and not an attribute of an "
                      "element above it");
  // An ancestor's text holds the records' text too.
  EXPECT_TRUE(xml_flow_whole_document_reason(flow_of("/a/b/c", {{"t", "/a/b"}})));
  // The record's own attribute through the whole path continues the flow path.
  EXPECT_FALSE(xml_flow_whole_document_reason(flow_of("/a/b/c", {{"t", "/a/b/c/@k"}})));
}

}  // namespace
}  // namespace kx
