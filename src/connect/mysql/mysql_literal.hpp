// An engine value written as a MySQL/MariaDB SQL literal that stores what a prepared
// statement binding the value's tagged JSON form (`bind_json_value`) stores: NULL,
// booleans as 1 and 0, integers and exact decimals as numbers, texts, dates, date-times
// and JSON as quoted strings escaped for the connection's character set. A float is
// refused (false, nothing written): a number literal is exact, a bound double is not.
// Safe while `conn` is not used elsewhere.
#pragma once

#include <string>

#include <mysql.h>

#include "engine/values/value.hpp"

namespace kx {

bool mysql_append_literal(std::string& out, MYSQL* conn, const Value& value);

}  // namespace kx
