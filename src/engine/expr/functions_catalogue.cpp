// The catalogue of built-in functions: the one table every name is registered in.
// A nullptr entry is a catalogued name whose function family is not available in
// this build; it answers like a name outside the library (standard-error line, Null).
#include <array>

#include "engine/expr/functions.hpp"
#include "engine/expr/functions_date.hpp"
#include "engine/expr/functions_encoding.hpp"
#include "engine/expr/functions_pattern.hpp"
#include "engine/expr/functions_text.hpp"

namespace kx {

namespace {

constexpr BuiltinFn kUnavailable = nullptr;

// Each entry binds one lower-case name to one function pointer. A name must be typed here in lower
// case, because calls are matched by their lower-cased form and a capital here would never match.
// Aliases are separate entries that share a pointer, so "len" and "length", "ln" and "log", or
// "nvl", "ifnull" and "coalesce" cannot drift apart in behaviour. Every element spells out
// BuiltinEntry because std::array deduces its element type and size from the list. The lane
// counter names "next", "current" and "reset" are absent, since a hook installed by the executor
// answers them.
constexpr std::array kCatalogue = {
    // Text functions.
    BuiltinEntry{"trim", fn_trim},
    BuiltinEntry{"ltrim", fn_ltrim},
    BuiltinEntry{"rtrim", fn_rtrim},
    BuiltinEntry{"upper", fn_upper},
    BuiltinEntry{"lower", fn_lower},
    BuiltinEntry{"capitalize", fn_capitalize},
    BuiltinEntry{"title_case", fn_title_case},
    BuiltinEntry{"length", fn_length},
    BuiltinEntry{"len", fn_length},
    BuiltinEntry{"left", fn_left},
    BuiltinEntry{"right", fn_right},
    BuiltinEntry{"substring", fn_substring},
    BuiltinEntry{"substr", fn_substring},
    BuiltinEntry{"pad_left", fn_pad_left},
    BuiltinEntry{"lpad", fn_pad_left},
    BuiltinEntry{"pad_right", fn_pad_right},
    BuiltinEntry{"rpad", fn_pad_right},
    BuiltinEntry{"replace", fn_replace},
    BuiltinEntry{"concat", fn_concat},
    BuiltinEntry{"concat_ws", fn_concat_ws},
    BuiltinEntry{"contains", fn_contains},
    BuiltinEntry{"starts_with", fn_starts_with},
    BuiltinEntry{"ends_with", fn_ends_with},
    BuiltinEntry{"index_of", fn_index_of},
    BuiltinEntry{"split", fn_split},
    BuiltinEntry{"remove_accents", fn_remove_accents},
    BuiltinEntry{"to_slug", fn_to_slug},
    // Pattern functions.
    BuiltinEntry{"like", fn_like},
    BuiltinEntry{"regex_match", fn_regex_match},
    BuiltinEntry{"regex_extract", fn_regex_extract},
    BuiltinEntry{"replace_regex", fn_replace_regex},
    // Number functions.
    BuiltinEntry{"abs", fn_abs},
    BuiltinEntry{"ceil", fn_ceil},
    BuiltinEntry{"floor", fn_floor},
    BuiltinEntry{"round", fn_round},
    BuiltinEntry{"sqrt", fn_sqrt},
    BuiltinEntry{"power", fn_power},
    BuiltinEntry{"pow", fn_power},
    BuiltinEntry{"log", fn_log},
    BuiltinEntry{"ln", fn_log},
    BuiltinEntry{"log10", fn_log10},
    BuiltinEntry{"sign", fn_sign},
    BuiltinEntry{"negate", fn_negate},
    BuiltinEntry{"clamp", fn_clamp},
    BuiltinEntry{"min", fn_min},
    BuiltinEntry{"max", fn_max},
    BuiltinEntry{"format_number", fn_format_number},
    // Conditional and conversion functions.
    BuiltinEntry{"iif", fn_iif},
    BuiltinEntry{"if", fn_iif},
    BuiltinEntry{"coalesce", fn_coalesce},
    BuiltinEntry{"nvl", fn_coalesce},
    BuiltinEntry{"ifnull", fn_coalesce},
    BuiltinEntry{"nullif", fn_nullif},
    BuiltinEntry{"is_empty", fn_is_empty},
    BuiltinEntry{"to_bool", fn_to_bool},
    BuiltinEntry{"bool", fn_to_bool},
    BuiltinEntry{"to_int", fn_to_int},
    BuiltinEntry{"int", fn_to_int},
    BuiltinEntry{"to_float", fn_to_float},
    BuiltinEntry{"float", fn_to_float},
    BuiltinEntry{"to_string", fn_to_string},
    BuiltinEntry{"str", fn_to_string},
    // List and JSON functions.
    BuiltinEntry{"list", fn_list},
    BuiltinEntry{"first", fn_first},
    BuiltinEntry{"last", fn_last},
    BuiltinEntry{"count", fn_count},
    BuiltinEntry{"sum", fn_sum},
    BuiltinEntry{"any", fn_any},
    BuiltinEntry{"all", fn_all},
    BuiltinEntry{"join", fn_join},
    BuiltinEntry{"keys", fn_keys},
    BuiltinEntry{"values", fn_values},
    BuiltinEntry{"merge", fn_merge},
    BuiltinEntry{"get", fn_get},
    BuiltinEntry{"get_path", fn_get_path},
    BuiltinEntry{"decode_map", fn_decode_map},
    BuiltinEntry{"to_json", fn_to_json},
    // Date parts and comparisons.
    BuiltinEntry{"today", fn_today},
    BuiltinEntry{"current_date", fn_today},
    BuiltinEntry{"now", fn_now},
    BuiltinEntry{"current_timestamp", fn_now},
    BuiltinEntry{"year", fn_year},
    BuiltinEntry{"quarter", fn_quarter},
    BuiltinEntry{"month", fn_month},
    BuiltinEntry{"day", fn_day},
    BuiltinEntry{"hour", fn_hour},
    BuiltinEntry{"minute", fn_minute},
    BuiltinEntry{"second", fn_second},
    BuiltinEntry{"day_of_week", fn_day_of_week},
    BuiltinEntry{"is_weekend", fn_is_weekend},
    BuiltinEntry{"is_before", fn_is_before},
    BuiltinEntry{"is_after", fn_is_after},
    BuiltinEntry{"diff_days", fn_diff_days},
    BuiltinEntry{"diff_hours", fn_diff_hours},
    BuiltinEntry{"diff_minutes", fn_diff_minutes},
    BuiltinEntry{"diff_seconds", fn_diff_seconds},
    BuiltinEntry{"start_of_month", fn_start_of_month},
    BuiltinEntry{"end_of_month", fn_end_of_month},
    BuiltinEntry{"start_of_year", fn_start_of_year},
    BuiltinEntry{"to_unix_timestamp", fn_to_unix_timestamp},
    BuiltinEntry{"to_unix_timestamp_ms", fn_to_unix_timestamp_ms},
    // Date arithmetic, formats and time zones.
    BuiltinEntry{"add_days", fn_add_days},
    BuiltinEntry{"add_months", fn_add_months},
    BuiltinEntry{"add_years", fn_add_years},
    BuiltinEntry{"add_hours", fn_add_hours},
    BuiltinEntry{"add_minutes", fn_add_minutes},
    BuiltinEntry{"add_seconds", fn_add_seconds},
    BuiltinEntry{"date_format", fn_date_format},
    BuiltinEntry{"parse_date", fn_parse_date},
    BuiltinEntry{"to_utc", fn_to_utc},
    BuiltinEntry{"to_timezone", fn_to_timezone},
    // Encodings, digests and masks.
    BuiltinEntry{"url_encode", fn_url_encode},
    BuiltinEntry{"url_decode", fn_url_decode},
    BuiltinEntry{"base64_encode", fn_base64_encode},
    BuiltinEntry{"base64_decode", fn_base64_decode},
    BuiltinEntry{"hash_sha1", fn_hash_sha1},
    BuiltinEntry{"hash_sha256", fn_hash_sha256},
    BuiltinEntry{"hash_sha512", fn_hash_sha512},
    BuiltinEntry{"mask_card", fn_mask_card},
    BuiltinEntry{"mask_email", fn_mask_email},
};
// Counts names, not functions: 27 text, 4 pattern, 16 number, 15 conditional and conversion, 15
// list and JSON, 24 date part, 10 date arithmetic and 9 encoding entries make 120. Fifteen of them
// are aliases, so 105 different functions stand behind the table. Adding or dropping an entry, an
// alias included, stops the build until this number is changed too, and the count in the comment
// on builtin_catalogue in functions.hpp has to follow. The check sees only the total, so a name
// entered twice or a swapped function pointer passes it.
static_assert(kCatalogue.size() == 120);

}  // namespace

// The span views the constexpr table itself, with no copy. The table has static storage and its
// names point at string literals, so the span and the names in it stay valid for the whole run,
// and threads can read them at once without a lock. Since it is a compile-time constant, it is
// also ready before any static initialiser in another source file asks for it. Entries come in
// table order, grouped by family and not sorted by name, so a caller that wants a binary search
// must build its own sorted index.
std::span<const BuiltinEntry> builtin_catalogue() { return kCatalogue; }

}  // namespace kx
