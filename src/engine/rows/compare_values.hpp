// compare_values: the one ordering of two optional field values used to sort rows.
// None (a missing field) and Null are equal and greater than every other value;
// Int and Decimal compare exactly; other pairs with a numeric reading compare as
// 64-bit floats (NaN equals every number); everything else by value_to_text in
// byte order. The order is not transitive on mixed data, so it must only be used
// with sorts that tolerate that. A pure function.
#pragma once

#include <compare>
#include <optional>

#include "engine/values/value.hpp"

namespace kx {

// A null pointer stands for a missing field.
std::weak_ordering compare_values(const Value* a, const Value* b);

// A value with its numeric reading taken once, for a value compared many times (a
// sort): comparing two of them gives compare_values of their values.
struct ComparedValue {
  const Value* value = nullptr;  // null for a missing field and for Null
  std::optional<double> number;
};
ComparedValue compared_value(const Value* v);
std::weak_ordering compare_values(const ComparedValue& a, const ComparedValue& b);

}  // namespace kx
