/*
 * Turns a JSON value into one fixed text and derives SHA-256 based identifiers from it. The
 * recursive writer appends to a single string, passing strings and floating-point numbers to the
 * two local helpers. The plan hash runs through the plan text, the digest and the hex form in that
 * order, while the key id hashes raw key bytes. Signatures and hashes depend on the exact output,
 * so changing even one character of the format invalidates those made earlier.
 */
#include "signing/canonical.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace kx {

namespace {

void write_string(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the control
        // character test below; the unsigned copy prevents that.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void write_double(double value, std::string& out) {
    // The sign is written first and then removed, so the layouts below handle magnitudes only;
    // negative zero keeps its sign as "-0.0".
    if (std::signbit(value)) out.push_back('-');
    value = std::fabs(value);
    if (value == 0.0) {
        out.append("0.0");
        return;
    }
    // Shortest round-trip digits in the form d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t epos = sci.find('e');
    // The digits without the point, with value = d.ddd times ten to exp: 12.5 gives "125" and exp
    // 1.
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp = 0;
    std::string_view etext = sci.substr(epos + 1);
    // std::from_chars does not accept a leading plus sign, so "+20" must become "20" first.
    if (!etext.empty() && etext.front() == '+') etext.remove_prefix(1);
    std::from_chars(etext.data(), etext.data() + etext.size(), exp);
    const int n = static_cast<int>(digits.size());

    // Plain notation covers 1e-5 ("0.00001") to just below 1e16; 1e15 is written out in full,
    // while 1e16 becomes "1e+16".
    if (exp >= -5 && exp <= 15) {
        // Whole numbers: 1200 has digits "12" and exp 3, so two zeros and ".0" follow. The ".0"
        // keeps a double distinct from an integer of equal value.
        if (n - 1 <= exp) {
            out.append(digits);
            out.append(static_cast<std::size_t>(exp - n + 1), '0');
            out.append(".0");
        } else if (exp < 0) {
            out.append("0.");
            // For 0.00125 the digits are "125" and exp is -3, which puts two zeros after the
            // point.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits);
        } else {
            // The point falls inside the digits: "125" with exp 1 splits into "12" and "5".
            out.append(digits, 0, static_cast<std::size_t>(exp + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(exp + 1));
        }
        return;
    }
    out.push_back(digits[0]);
    if (n >= 2) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    // Printing the parsed number drops the zero padding of to_chars: "1e-07" comes out as "1e-7".
    out.append(std::to_string(exp < 0 ? -exp : exp));
}

}  // namespace

void write_canonical_json(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out.append("null");
            break;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_unsigned:
            out.append(std::to_string(value.get<std::uint64_t>()));
            break;
        case Json::value_t::number_integer:
            out.append(std::to_string(value.get<std::int64_t>()));
            break;
        case Json::value_t::number_float:
            write_double(value.get<double>(), out);
            break;
        case Json::value_t::string:
            write_string(value.get_ref<const std::string&>(), out);
            break;
        // Binary values have no JSON text and are written like null.
        case Json::value_t::binary:
            out.append("null");
            break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                write_canonical_json(element, out);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            // Sorting pointers gives an order independent of how the object stores its members,
            // without copying any; they stay valid because the value is not changed here.
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : members) {
                if (!first) out.push_back(',');
                first = false;
                write_string(*name, out);
                out.push_back(':');
                write_canonical_json(*member, out);
            }
            out.push_back('}');
            break;
        }
    }
}

std::string canonical_json(const Json& value) {
    std::string out;
    write_canonical_json(value, out);
    return out;
}

std::string canonical_plan_json(const Json& plan) {
    // Plans that differ only in the top-level run_id share one text and so one hash. A run_id
    // deeper inside still counts, and a non-object is written as it is.
    if (!plan.is_object() || !plan.contains("run_id")) return canonical_json(plan);
    Json copy = plan;
    copy.erase("run_id");
    return canonical_json(copy);
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

std::string compute_plan_hash(const Json& plan) {
    return "sha256:" + lower_hex(sha256(canonical_plan_json(plan)));
}

std::string public_key_id(std::span<const std::uint8_t, 32> public_key) {
    // Hashes the 32 raw key bytes, not their base64 form, so the id can be recomputed from the key
    // alone.
    auto digest = sha256(std::string_view(reinterpret_cast<const char*>(public_key.data()), public_key.size()));
    return "ed25519:" + lower_hex(digest);
}

}  // namespace kx
