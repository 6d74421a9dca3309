/*
 * Turns JSON into ExprNode trees, and offers builders and operator names for code that works with
 * trees directly. The declarations drive the reading: json_tagged maps a tag to read_expr_variant
 * for one node kind, the json_record of that kind lists its members, and members that are
 * expressions go through ExprPtrCodec back to the ExprNode reader. Reading is therefore recursive,
 * and a failure at any depth comes back as false through each level, to end as the error string of
 * expr_node_from_json or expr_node_from_text.
 */
#include "engine/expr/expr_tree.hpp"

#include "engine/expr/expr_tree_json.hpp"
#include "engine/values/json_scalar.hpp"

namespace kx {

// ---- declarations for the record reader ----

namespace {

// Reported when a literal's value is not a JSON scalar.
constexpr std::string_view kLiteralMismatch = "data did not match any variant of untagged enum LiteralValue";

// Reads one node kind. out has to point at an ExprNode; the untyped pointer gives all
// instantiations one signature, so they fit in one table. The content is read into a local first,
// which leaves kind untouched when reading fails.
template <class V>
bool read_expr_variant(JsonSource& content, void* out) {
  V v{};
  if (!JsonCodec<V>::read(content, v)) return false;
  static_cast<ExprNode*>(out)->kind = std::move(v);
  return true;
}

}  // namespace

// Looks at the type of the next JSON value before taking it, so a value that is not a scalar is
// refused with a message about literals.
template <>
struct JsonCodec<LiteralValue> {
  using value_type = LiteralValue;
  static bool read(JsonSource& src, LiteralValue& out) {
    JsonType type{};
    if (!src.peek(type)) return false;
    if (!is_json_scalar(type)) return src.fail(std::string(kLiteralMismatch));
    return take_json_scalar(src, type, out);
  }
};

// Each operator is accepted in three spellings, and no other mix of case is listed. The numbers
// are the enumerator values and must stay in step with the table in binary_operator_name: "Gte"
// reads as 10, and entry 10 there is "GTE".
inline const EnumDecl& json_enum(Tag<BinaryOperator>) {
  static constexpr EnumVariant variants[] = {
      {"ADD", 0},  {"Add", 0},  {"add", 0},  {"SUB", 1},  {"Sub", 1},  {"sub", 1},
      {"MUL", 2},  {"Mul", 2},  {"mul", 2},  {"DIV", 3},  {"Div", 3},  {"div", 3},
      {"MOD", 4},  {"Mod", 4},  {"mod", 4},  {"EQ", 5},   {"Eq", 5},   {"eq", 5},
      {"NE", 6},   {"Ne", 6},   {"ne", 6},   {"LT", 7},   {"Lt", 7},   {"lt", 7},
      {"LTE", 8},  {"Lte", 8},  {"lte", 8},  {"GT", 9},   {"Gt", 9},   {"gt", 9},
      {"GTE", 10}, {"Gte", 10}, {"gte", 10}, {"AND", 11}, {"And", 11}, {"and", 11},
      {"OR", 12},  {"Or", 12},  {"or", 12},  {"CONCAT", 13}, {"Concat", 13}, {"concat", 13},
      {"COALESCE", 14}, {"Coalesce", 14}, {"coalesce", 14},
  };
  static constexpr EnumDecl decl{variants};
  return decl;
}

// The same three spellings, with 0 for NOT and 1 for NEG.
inline const EnumDecl& json_enum(Tag<UnaryOperator>) {
  static constexpr EnumVariant variants[] = {
      {"NOT", 0}, {"Not", 0}, {"not", 0}, {"NEG", 1}, {"Neg", 1}, {"neg", 1},
  };
  static constexpr EnumDecl decl{variants};
  return decl;
}

using ExprList = ExprListCodec;

// The declarations below follow one pattern: a static table of members and a static record over
// it. Both are static because the caller receives a reference that has to stay valid after the
// return.
inline const RecordDecl& json_record(Tag<ExprNode::Literal>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::Literal::value>("value")};
  static constexpr RecordDecl decl{"Literal", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::FieldRef>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::FieldRef::input>("input"),
                                         required<&ExprNode::FieldRef::field>("field")};
  static constexpr RecordDecl decl{"FieldRef", fields};
  return decl;
}
// Carries no input name; resolve_scope_field picks the row when the expression is evaluated.
inline const RecordDecl& json_record(Tag<ExprNode::DirectFieldRef>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::DirectFieldRef::field>("field")};
  static constexpr RecordDecl decl{"DirectFieldRef", fields};
  return decl;
}
// The operands are owned through pointers, since a node cannot contain another node by value, and
// so they need ExprPtrCodec instead of the default codec.
inline const RecordDecl& json_record(Tag<ExprNode::BinaryOp>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::BinaryOp::op>("op"),
                                         required<&ExprNode::BinaryOp::left, ExprPtrCodec>("left"),
                                         required<&ExprNode::BinaryOp::right, ExprPtrCodec>("right")};
  static constexpr RecordDecl decl{"BinaryOp", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::UnaryOp>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::UnaryOp::op>("op"),
                                         required<&ExprNode::UnaryOp::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"UnaryOp", fields};
  return decl;
}
// args is required, so a call without arguments still has to carry the member. The name is not
// checked against the known functions here; that is left to evaluation.
inline const RecordDecl& json_record(Tag<ExprNode::FunctionCall>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::FunctionCall::name>("name"),
                                         required<&ExprNode::FunctionCall::args, ExprList>("args")};
  static constexpr RecordDecl decl{"FunctionCall", fields};
  return decl;
}
// Not a node kind: it has no entry in json_tagged and is read only as an element of a CaseWhen's
// branches.
inline const RecordDecl& json_record(Tag<ExprNode::CaseBranch>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::CaseBranch::condition, ExprPtrCodec>("condition"),
                                         required<&ExprNode::CaseBranch::value, ExprPtrCodec>("value")};
  static constexpr RecordDecl decl{"CaseBranch", fields};
  return decl;
}
// "default" may be left out or be null. default_ is then a null pointer, which eval_expr turns
// into Null when no branch matches.
inline const RecordDecl& json_record(Tag<ExprNode::CaseWhen>) {
  static constexpr FieldDecl fields[] = {
      required<&ExprNode::CaseWhen::branches>("branches"),
      defaulted<&ExprNode::CaseWhen::default_, OptionalExprPtrCodec>("default")};
  static constexpr RecordDecl decl{"CaseWhen", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::Cast>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::Cast::expr, ExprPtrCodec>("expr"),
                                         required<&ExprNode::Cast::target_type>("target_type")};
  static constexpr RecordDecl decl{"Cast", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::FieldAccess>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::FieldAccess::expr, ExprPtrCodec>("expr"),
                                         required<&ExprNode::FieldAccess::field>("field")};
  static constexpr RecordDecl decl{"FieldAccess", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::IsNull>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::IsNull::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"IsNull", fields};
  return decl;
}
inline const RecordDecl& json_record(Tag<ExprNode::IsNotNull>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::IsNotNull::expr, ExprPtrCodec>("expr")};
  static constexpr RecordDecl decl{"IsNotNull", fields};
  return decl;
}
// The arguments are held by value in a vector, like those of a call, so the list codec is used
// rather than the pointer one.
inline const RecordDecl& json_record(Tag<ExprNode::Coalesce>) {
  static constexpr FieldDecl fields[] = {required<&ExprNode::Coalesce::args, ExprList>("args")};
  static constexpr RecordDecl decl{"Coalesce", fields};
  return decl;
}

// The table of node kinds, each under a tag with a capital or a small first letter. A new kind
// needs its tags, a row in the table and a json_record, and also handling in eval_expr,
// explain_children and expr_is_row_local, whose last branches would otherwise take it.
const TaggedDecl& json_tagged(Tag<ExprNode>) {
  using N = ExprNode;
  static constexpr std::string_view lit[] = {"Literal", "literal"};
  static constexpr std::string_view fref[] = {"FieldRef", "fieldRef"};
  static constexpr std::string_view dref[] = {"DirectFieldRef", "directFieldRef"};
  static constexpr std::string_view bin[] = {"BinaryOp", "binaryOp"};
  static constexpr std::string_view un[] = {"UnaryOp", "unaryOp"};
  static constexpr std::string_view call[] = {"FunctionCall", "functionCall"};
  static constexpr std::string_view cw[] = {"CaseWhen", "caseWhen"};
  static constexpr std::string_view cast[] = {"Cast", "cast"};
  static constexpr std::string_view fa[] = {"FieldAccess", "fieldAccess"};
  static constexpr std::string_view isn[] = {"IsNull", "isNull"};
  static constexpr std::string_view isnn[] = {"IsNotNull", "isNotNull"};
  static constexpr std::string_view co[] = {"Coalesce", "coalesce"};
  // Each row pairs the tags with the reader for the same kind; a mismatched pair would still
  // compile, because all the readers share one signature.
  static constexpr TaggedVariant variants[] = {
      {lit, &read_expr_variant<N::Literal>},       {fref, &read_expr_variant<N::FieldRef>},
      {dref, &read_expr_variant<N::DirectFieldRef>}, {bin, &read_expr_variant<N::BinaryOp>},
      {un, &read_expr_variant<N::UnaryOp>},        {call, &read_expr_variant<N::FunctionCall>},
      {cw, &read_expr_variant<N::CaseWhen>},       {cast, &read_expr_variant<N::Cast>},
      {fa, &read_expr_variant<N::FieldAccess>},    {isn, &read_expr_variant<N::IsNull>},
      {isnn, &read_expr_variant<N::IsNotNull>},    {co, &read_expr_variant<N::Coalesce>},
  };
  static constexpr TaggedDecl decl{"ExprNode", "kind", variants};
  return decl;
}

// The node is allocated before it is read, so after a failure out is a non-null pointer to a node
// that was not fully read. Callers have to go by the returned bool, not by the pointer.
bool ExprPtrCodec::read(JsonSource& src, ExprPtr& out) {
  out = std::make_unique<ExprNode>();
  return JsonCodec<ExprNode>::read(src, *out);
}

// Null has to be tried first, because ExprPtrCodec would read it as a node. A null in the text
// clears out and counts as success; false means a read error, not an absent expression.
bool OptionalExprPtrCodec::read(JsonSource& src, ExprPtr& out) {
  bool was_null = false;
  if (!read_null_if_present(src, was_null)) return false;
  if (was_null) {
    out.reset();
    return true;
  }
  return ExprPtrCodec::read(src, out);
}

// ---- public API ----

std::string_view binary_operator_name(BinaryOperator op) {
  // Indexed by enumerator value, so the order must match BinaryOperator. These are the
  // all-capitals spellings that json_enum accepts, so a name given here can be read back.
  static constexpr std::string_view names[] = {"ADD", "SUB", "MUL", "DIV", "MOD", "EQ",  "NE",     "LT",
                                               "LTE", "GT",  "GTE", "AND", "OR",  "CONCAT", "COALESCE"};
  return names[static_cast<int>(op)];
}

std::string_view unary_operator_name(UnaryOperator op) { return op == UnaryOperator::NOT ? "NOT" : "NEG"; }

// Each alternative of LiteralValue converts to Value by itself; a new alternative without such a
// conversion stops this from compiling.
Value literal_to_value(const LiteralValue& literal) {
  return std::visit([](const auto& v) -> Value { return v; }, literal);
}

// Reads a value that is already parsed; expr_node_from_text takes raw text. Both use the same
// declarations, and the error arm holds the message.
std::expected<ExprNode, std::string> expr_node_from_json(const Json& value) { return read_json_value<ExprNode>(value); }

std::expected<ExprNode, std::string> expr_node_from_text(std::string_view text) {
  return read_json_text<ExprNode>(text);
}

// The builders take their parts by value and move them in, so the new node is the sole owner of
// its subtree.
ExprNode make_literal(LiteralValue value) { return ExprNode{ExprNode::Literal{std::move(value)}}; }
ExprNode make_field_ref(std::string input, std::string field) {
  return ExprNode{ExprNode::FieldRef{std::move(input), std::move(field)}};
}
ExprNode make_direct_field(std::string field) { return ExprNode{ExprNode::DirectFieldRef{std::move(field)}}; }
// The operands are moved to the heap, because BinaryOp holds pointers. ExprNode owns its children
// uniquely, so to use one subtree in two places a caller has to build it twice.
ExprNode make_binary(BinaryOperator op, ExprNode left, ExprNode right) {
  return ExprNode{ExprNode::BinaryOp{op, std::make_unique<ExprNode>(std::move(left)),
                                     std::make_unique<ExprNode>(std::move(right))}};
}
ExprNode make_unary(UnaryOperator op, ExprNode expr) {
  return ExprNode{ExprNode::UnaryOp{op, std::make_unique<ExprNode>(std::move(expr))}};
}
ExprNode make_call(std::string name, std::vector<ExprNode> args) {
  return ExprNode{ExprNode::FunctionCall{std::move(name), std::move(args)}};
}

}  // namespace kx
