// DbKeyCondition: how a database writer matches one key column (operator and logic).
// A plain record; safe to copy and use from any thread.
#pragma once

#include <string>

namespace kx {

struct DbKeyCondition {
  std::string column;
  std::string op = "=";
  std::string logic = "AND";
  friend bool operator==(const DbKeyCondition&, const DbKeyCondition&) = default;
};

}  // namespace kx
