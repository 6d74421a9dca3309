// is_truthy: the truth rule of every condition of the expression language.
// Pure function, callable from any thread.
#pragma once

#include "engine/values/value.hpp"

namespace kx {

// Null never; Bool itself; Int, Float (NaN true) and Decimal when not zero; String
// unless "", "0" or "false" exactly; Date, DateTime and Json always.
bool is_truthy(const Value& v);

}  // namespace kx
