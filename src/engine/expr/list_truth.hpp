// List truth tests: whether every, or at least one, element of a list is truthy,
// over values or over the results of a lambda body per element. Each loop stops
// at the deciding element. Pure functions, callable from any thread.
#pragma once

#include <span>

#include "engine/expr/truth.hpp"
#include "engine/json/json.hpp"
#include "engine/values/value.hpp"

namespace kx {

bool all_truthy(std::span<const Value> values);
bool any_truthy(std::span<const Value> values);

// `body(element)` evaluates the lambda body for one JSON element and returns a Value.
template <class Body>
bool all_truthy_by(const Json& array, Body&& body) {
  for (const Json& e : array)
    if (!is_truthy(body(e))) return false;
  return true;
}

template <class Body>
bool any_truthy_by(const Json& array, Body&& body) {
  for (const Json& e : array)
    if (is_truthy(body(e))) return true;
  return false;
}

}  // namespace kx
