/*
 * Declares which JSON keys fill the aggregate structs, so that each read function is a single call
 * into `read_json_value`.
 */
#include "engine/config/agg_config.hpp"

#include "engine/json/record_reader.hpp"

namespace kx {

const RecordDecl& json_record(Tag<AggFunction>) {
  // Input without `fn` or `alias` is refused, while the other three keys may be left out.
  static constexpr FieldDecl fields[] = {
      defaulted<&AggFunction::field>("field"),
      required<&AggFunction::fn>("fn"),
      required<&AggFunction::alias>("alias"),
      defaulted<&AggFunction::filter>("filter"),
      defaulted<&AggFunction::separator>("separator"),
  };
  // Static like `fields`, because the caller receives a reference that must outlive the call.
  static constexpr RecordDecl decl{"AggFunction", fields};
  return decl;
}

const RecordDecl& json_record(Tag<AggConfigStruct>) {
  static constexpr FieldDecl fields[] = {
      defaulted<&AggConfigStruct::functions>("functions"),
      defaulted<&AggConfigStruct::having>("having"),
  };
  static constexpr RecordDecl decl{"AggConfigStruct", fields};
  return decl;
}

std::expected<AggFunction, std::string> read_agg_function(Json value) { return read_json_value<AggFunction>(value); }
std::expected<AggConfigStruct, std::string> read_agg_config_struct(Json value) {
  return read_json_value<AggConfigStruct>(value);
}

}  // namespace kx
