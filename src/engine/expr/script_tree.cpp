/*
 * Describes to the JSON reader how each statement kind is laid out, and reads statements with
 * those descriptions. json_tagged maps a kind's name to a read function; that function fills the
 * matching struct, using its json_record declaration, and stores it in ScriptStmt::kind. If,
 * Repeat and For hold statement lists, so reading them comes back to json_tagged for each nested
 * statement. Only the shape is settled here, and compile_script_stmt does the later checks.
 */
#include "engine/expr/script_tree.hpp"

#include "engine/expr/expr_tree_json.hpp"

namespace kx {

// Declared ahead because the records below contain statement lists, while the definition at the
// end needs the readers of those same records.
const TaggedDecl& json_tagged(Tag<ScriptStmt>);

namespace {

using S = ScriptStmt;
using OptExpr = OptionalExprPtrCodec;
using OptText = OptionalCodec<JsonCodec<std::string>>;

// Reads into a fresh V and stores it only on success, so a failed read leaves the statement's kind
// as it was. `out` must point to a ScriptStmt; it is void* so that the readers of all kinds share
// one function signature for the table.
template <class V>
bool read_stmt_variant(JsonSource& content, void* out) {
  V v{};
  if (!JsonCodec<V>::read(content, v)) return false;
  static_cast<ScriptStmt*>(out)->kind = std::move(v);
  return true;
}

// Skip has no fields and no record declaration, but its content must still be consumed so that the
// source moves past it.
bool read_stmt_unit_skip(JsonSource& content, void* out) {
  if (!content.skip_value()) return false;
  static_cast<ScriptStmt*>(out)->kind = S::Skip{};
  return true;
}

// Works as for Skip: the content is passed over and only the kind is stored.
bool read_stmt_unit_emit(JsonSource& content, void* out) {
  if (!content.skip_value()) return false;
  static_cast<ScriptStmt*>(out)->kind = S::Emit{};
  return true;
}

}  // namespace

// The reader picks the overload by its Tag type. The declarations are static because a reference
// to them is returned and must stay valid after the call. The quoted names are the JSON keys, and
// expressions name their codec explicitly.
inline const RecordDecl& json_record(Tag<S::Let>) {
  static constexpr FieldDecl fields[] = {required<&S::Let::name>("name"),
                                         required<&S::Let::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"Let", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Assign>) {
  static constexpr FieldDecl fields[] = {required<&S::Assign::field>("field"),
                                         required<&S::Assign::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"Assign", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::SetVar>) {
  static constexpr FieldDecl fields[] = {required<&S::SetVar::name>("name"),
                                         required<&S::SetVar::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"SetVar", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Do>) {
  static constexpr FieldDecl fields[] = {required<&S::Do::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"Do", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::If>) {
  // Either branch may be left out and is then an empty list, which does nothing when run. The key
  // is "else", while the member is else_ because else is a C++ keyword.
  static constexpr FieldDecl fields[] = {required<&S::If::cond, ExprPtrCodec>("cond"),
                                         defaulted<&S::If::then>("then"), defaulted<&S::If::else_>("else")};
  static constexpr RecordDecl decl{"If", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Reject>) {
  // A reason left out stays a null pointer, which compile_optional turns into "no reason".
  static constexpr FieldDecl fields[] = {defaulted<&S::Reject::reason, OptExpr>("reason")};
  static constexpr RecordDecl decl{"Reject", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Expect>) {
  // The action is read as plain text, so an unknown word passes here and is refused when the
  // statement is compiled. The label is required: it names the rule in the counts and in the
  // default message.
  static constexpr FieldDecl fields[] = {
      required<&S::Expect::cond, ExprPtrCodec>("cond"), required<&S::Expect::action>("action"),
      defaulted<&S::Expect::message, OptExpr>("message"), required<&S::Expect::label>("label")};
  static constexpr RecordDecl decl{"Expect", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Log>) {
  static constexpr FieldDecl fields[] = {required<&S::Log::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"Log", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Error>) {
  static constexpr FieldDecl fields[] = {required<&S::Error::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"Error", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::Repeat>) {
  // Without varName the passes still run, but no local variable receives the pass number.
  static constexpr FieldDecl fields[] = {required<&S::Repeat::count, ExprPtrCodec>("count"),
                                         defaulted<&S::Repeat::varName, OptText>("varName"),
                                         defaulted<&S::Repeat::body>("body")};
  static constexpr RecordDecl decl{"Repeat", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<S::For>) {
  // Unlike in Repeat, varName is required, because exec_for stores every element under it.
  static constexpr FieldDecl fields[] = {required<&S::For::varName>("varName"),
                                         required<&S::For::list, ExprPtrCodec>("list"),
                                         defaulted<&S::For::body>("body")};
  static constexpr RecordDecl decl{"For", fields};
  return decl;
}

// A new statement kind needs its struct in ScriptStmt::Kind, a reader, a name and a row here, and
// a branch in both the compiler and the interpreter.
const TaggedDecl& json_tagged(Tag<ScriptStmt>) {
  static constexpr std::string_view let[] = {"Let"};
  static constexpr std::string_view assign[] = {"Assign"};
  static constexpr std::string_view setvar[] = {"SetVar"};
  static constexpr std::string_view do_[] = {"Do"};
  static constexpr std::string_view if_[] = {"If"};
  static constexpr std::string_view skip[] = {"Skip"};
  static constexpr std::string_view reject[] = {"Reject"};
  static constexpr std::string_view expect[] = {"Expect"};
  static constexpr std::string_view log[] = {"Log"};
  static constexpr std::string_view error[] = {"Error"};
  static constexpr std::string_view emit[] = {"Emit"};
  static constexpr std::string_view repeat[] = {"Repeat"};
  static constexpr std::string_view for_[] = {"For"};
  // Each row must pair a name with the reader of the same kind. The readers share one signature,
  // so a mixed-up pair would still compile and store the wrong statement.
  static constexpr TaggedVariant variants[] = {
      {let, &read_stmt_variant<S::Let>},       {assign, &read_stmt_variant<S::Assign>},
      {setvar, &read_stmt_variant<S::SetVar>}, {do_, &read_stmt_variant<S::Do>},
      {if_, &read_stmt_variant<S::If>},        {skip, &read_stmt_unit_skip},
      {reject, &read_stmt_variant<S::Reject>}, {expect, &read_stmt_variant<S::Expect>},
      {log, &read_stmt_variant<S::Log>},       {error, &read_stmt_variant<S::Error>},
      {emit, &read_stmt_unit_emit},            {repeat, &read_stmt_variant<S::Repeat>},
      {for_, &read_stmt_variant<S::For>},
  };
  static constexpr TaggedDecl decl{"ScriptStmt", "kind", variants};
  return decl;
}

std::expected<ScriptStmt, std::string> script_stmt_from_json(const Json& value) {
  return read_json_value<ScriptStmt>(value);
}

// Gives either the whole list or an error text, never a partly read list.
std::expected<ScriptList, std::string> script_list_from_json(const Json& value) {
  return read_json_value<ScriptList>(value);
}

}  // namespace kx
