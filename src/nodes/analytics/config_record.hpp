// The top-level `config` keys of one settings record (aggregate, window, data
// quality), each read through get_config so that the settings reading records
// them, gathered into the object the record's reader takes. Safe from any thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "engine/json/json.hpp"
#include "engine/plan/node_spec.hpp"

namespace kx {

// The object of those keys that `config` holds; a `config` that is not an
// object is given as it is, for its reader to refuse or read as before.
Json config_record(const NodeSpec& spec, std::initializer_list<std::string_view> keys);

}  // namespace kx
