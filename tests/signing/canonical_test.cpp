/*
 * Pins down the exact bytes of canonical JSON and the plan hashes, key ids and base64 text built
 * on the same signing code. Signatures and hashes cover these bytes, so a change in sorting,
 * escaping or number format would invalidate artifacts already sealed. The tests go from the
 * writer's output, through hashes that leave out the top-level run_id, to the base64 reader and
 * writer. Expected values are written out literally, so a changed format shows up even if writer
 * and hash change together.
 */
#include "signing/canonical.hpp"

#include <gtest/gtest.h>

#include <array>

#include "engine/json/json_reader.hpp"
#include "engine/text/base64.hpp"

namespace kx {
namespace canonical_test {

std::string canon(std::string_view json_text) { return canonical_json(Json::parse(json_text)); }

TEST(CanonicalJson, ObjectMembersSortedWithoutBlanks) {
    std::string text = canon(R"({ "b" : 1, "a" : [ true, null ] })");
    EXPECT_EQ(text, R"({"a":[true,null],"b":1})");
    EXPECT_EQ(text.size(), 23u);
}

TEST(CanonicalJson, EmptyContainersAndScalars) {
    EXPECT_EQ(canon("[]"), "[]");
    EXPECT_EQ(canon("{}"), "{}");
    EXPECT_EQ(canon("null"), "null");
    EXPECT_EQ(canon("[false,true]"), "[false,true]");
}

TEST(CanonicalJson, MemberNamesSortByUtf8Bytes) {
    // Upper case sorts first because 'B' is 0x42 and 'a' is 0x61. A name that is a prefix of
    // another comes before it, and é starts with byte 0xC3, so it follows 'z' at 0x7A.
    EXPECT_EQ(canon(R"({"a":1,"B":2})"), R"({"B":2,"a":1})");
    EXPECT_EQ(canon(R"({"ab":1,"a":2})"), R"({"a":2,"ab":1})");
    EXPECT_EQ(canon(R"({"\u00e9":1,"z":2})"), "{\"z\":2,\"\xC3\xA9\":1}");
    // U+E000 before U+10000 in byte (code point) order, unlike UTF-16 order.
    EXPECT_EQ(canon(R"({"\ud800\udc00":1,"\ue000":2})"), "{\"\xEE\x80\x80\":2,\"\xF0\x90\x80\x80\":1}");
}

TEST(CanonicalJson, NestedObjectsAreSortedToo) {
    EXPECT_EQ(canon(R"({"z":{"y":[{"b":1,"a":2}],"x":0}})"), R"({"z":{"x":0,"y":[{"a":2,"b":1}]}})");
}

TEST(CanonicalJson, IntegersKeepTheirForm) {
    struct Case {
        const char* source;
        const char* canonical;
    };
    // A number keeps the kind it was parsed as: 1.0 stays a double, while -0 is an integer and
    // loses its sign. 18446744073709551615 is the largest unsigned 64-bit value; one more no
    // longer fits and becomes a double.
    for (const Case& c : std::initializer_list<Case>{
             {"1", "1"},
             {"1.0", "1.0"},
             {"-7", "-7"},
             {"0", "0"},
             {"-0", "0"},
             {"18446744073709551615", "18446744073709551615"},
             {"-9223372036854775808", "-9223372036854775808"},
             {"18446744073709551616", "1.8446744073709552e+19"},
         }) {
        EXPECT_EQ(canon(c.source), c.canonical) << c.source;
    }
}

TEST(CanonicalJson, DoublesUseShortestFixedOrScientificForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows bracket both switches to scientific form: 1e15 is still written out but 1e16 is
    // not, and 1e-5 is written out but 1e-6 is not. Whole values in fixed form keep ".0" so they
    // stay distinct from integers, and negative zero keeps its sign here.
    for (const Case& c : std::initializer_list<Case>{
             {100.0, "100.0"},
             {1e15, "1000000000000000.0"},
             {0.25, "0.25"},
             {1e-5, "0.00001"},
             {12.34, "12.34"},
             {1e16, "1e+16"},
             {1.5e300, "1.5e+300"},
             {1e-7, "1e-7"},
             {1.2345e-7, "1.2345e-7"},
             {1e-6, "1e-6"},
             {0.00001234, "0.00001234"},
             {0.1, "0.1"},
             {123456789012345.6, "123456789012345.6"},
             {1.7976931348623157e308, "1.7976931348623157e+308"},
             {5e-324, "5e-324"},
             {0.0, "0.0"},
             {-0.0, "-0.0"},
             {-2.5, "-2.5"},
             {-1e16, "-1e+16"},
             {1234567.0, "1234567.0"},
         }) {
        EXPECT_EQ(canonical_json(Json(c.value)), c.text) << c.text;
    }
}

TEST(CanonicalJson, ExponentInSourceIsADouble) {
    EXPECT_EQ(canon("1e2"), "100.0");
    EXPECT_EQ(canon("[1, 1.0]"), "[1,1.0]");
}

TEST(CanonicalJson, StringEscapes) {
    Json value = std::string("q\"b\\s/\b\f\n\r\t\x01\x1b\x1f\x7f\xC3\xA9");
    EXPECT_EQ(canonical_json(value), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001b\\u001f\x7f\xC3\xA9\"");
    EXPECT_EQ(canon(R"("tab\tlf\nus\u001f")"), R"("tab\tlf\nus\u001f")");
    EXPECT_EQ(canon(R"("\u00e9")"), "\"\xC3\xA9\"");
}

TEST(CanonicalJson, NumberFormsSurviveTheEngineReader) {
    // This goes through parse_json instead of Json::parse. Both must keep integers and doubles
    // apart, or the same plan would hash differently depending on how it was read.
    auto value = parse_json(R"({"u":18446744073709551615,"i":-5,"f":1.0,"big":18446744073709551616,"e":1e2})");
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(canonical_json(*value), R"({"big":1.8446744073709552e+19,"e":100.0,"f":1.0,"i":-5,"u":18446744073709551615})");
}

TEST(CanonicalJson, WriteAppendsToTheBuffer) {
    std::string out = "x";
    // The writer appends and does not clear the buffer, so a caller can build a longer text around
    // it.
    write_canonical_json(Json::parse("[1]"), out);
    EXPECT_EQ(out, "x[1]");
}

TEST(PlanHash, IgnoresOrderBlanksEscapesAndTopLevelRunId) {
    // The three plans differ in member order, blanks, how é is written, and run_id, which is r1,
    // r2 or absent. Their canonical text without run_id is the same.
    std::string a = compute_plan_hash(Json::parse(R"({"run_id":"r1","lanes":[{"id":"l","name":"caf\u00e9"}],"v":1})"));
    std::string b =
        compute_plan_hash(Json::parse("{\n  \"v\": 1,\n  \"lanes\": [ { \"name\": \"caf\xC3\xA9\", \"id\": \"l\" } ],"
                                      "\n  \"run_id\": \"r2\"\n}"));
    std::string c = compute_plan_hash(Json::parse(R"({"lanes":[{"id":"l","name":"café"}],"v":1})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // The prefix "sha256:" has 7 characters and the digest 64 hex digits, which makes 71.
    EXPECT_EQ(a.size(), 71u);
    EXPECT_EQ(a.substr(0, 7), "sha256:");
}

TEST(PlanHash, NestedRunIdCounts) {
    Json one = Json::parse(R"({"lanes":[{"run_id":"a"}]})");
    Json two = Json::parse(R"({"lanes":[{"run_id":"b"}]})");
    EXPECT_NE(compute_plan_hash(one), compute_plan_hash(two));
}

TEST(PlanHash, KnownDigests) {
    // Dropping run_id leaves an empty object, so this is the SHA-256 of the two characters {}.
    EXPECT_EQ(compute_plan_hash(Json::parse(R"({"run_id":"x"})")),
              "sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    // A plan that is not an object is hashed over its own canonical text.
    EXPECT_EQ(compute_plan_hash(Json::parse(R"([ "a", 1 ])")),
              "sha256:135f17a475a61afdeeaf3759ad2e45ad1c7abb192395abe47e41fc8e395dc1a9");
    // A plan that is just the string "run_id" is kept whole, since removal applies to object
    // members.
    EXPECT_EQ(canonical_plan_json(Json("run_id")), "\"run_id\"");
}

TEST(PlanHash, IntegerAndDoubleFormsDiffer) {
    // A tool that rewrites 1 as 1.0 therefore changes the plan hash, while 1e2 and 100.0 are the
    // same double and hash alike.
    EXPECT_NE(compute_plan_hash(Json::parse(R"({"n":1})")), compute_plan_hash(Json::parse(R"({"n":1.0})")));
    EXPECT_EQ(compute_plan_hash(Json::parse(R"({"n":1e2})")), compute_plan_hash(Json::parse(R"({"n":100.0})")));
}

TEST(PublicKeyId, IsSha256OfTheRawKey) {
    std::array<std::uint8_t, 32> zero{};
    std::string id = public_key_id(zero);
    EXPECT_EQ(id, "ed25519:66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");
    // "ed25519:" is 8 characters, followed by 64 hex digits.
    EXPECT_EQ(id.size(), 72u);
}

TEST(Base64, WritesPaddedStandardAlphabet) {
    std::array<std::uint8_t, 32> k32{};
    std::array<std::uint8_t, 64> k64{};
    k32.fill(0xFB);
    std::string s32 = base64_encode(k32);
    std::string expected;
    // Three 0xFB bytes encode to "+/v7", which exercises both symbols that differ in the URL-safe
    // alphabet. Of 32 bytes, ten such groups take 30 and the last two become "+/s=".
    for (int i = 0; i < 10; ++i) expected += "+/v7";
    EXPECT_EQ(s32, expected + "+/s=");
    EXPECT_EQ(s32.size(), 44u);
    std::string s64 = base64_encode(k64);
    EXPECT_EQ(s64.size(), 88u);
    EXPECT_EQ(s64.substr(86), "==");
    std::array<std::uint8_t, 3> abc{'a', 'b', '?'};
    EXPECT_EQ(base64_encode(abc), "YWI/");
}

TEST(Base64, ReaderIsStrict) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Strictness leaves one accepted text per byte sequence. "QQ==" and "QR==" would both give the
    // byte 0x41 if the unused low bits were ignored, so the second is refused. Empty text is
    // valid.
    for (const Case& c : std::initializer_list<Case>{
             {"QQ==", true},
             {"", true},
             {"YWI/", true},
             {"QQ", false},        // missing padding
             {"QR==", false},      // non-zero trailing bits
             {"QUI=", true},
             {"QUJ=", false},      // non-zero trailing bits
             {" QQ==", false},     // white space
             {"QQ==\n", false},
             {"QQ==QQ==", false},  // padding inside
             {"Q-_=", false},      // URL-safe alphabet
             {"QQ=", false},
         }) {
        EXPECT_EQ(base64_decode(c.text).has_value(), c.ok) << c.text;
    }
    auto decoded = base64_decode("YWI/");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "ab?");
}

}  // namespace
}  // namespace kx
