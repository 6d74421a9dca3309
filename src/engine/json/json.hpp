// The engine's JSON value model: nlohmann's ordered_json, so objects keep their
// insertion order (a repeated key keeps its first position and its last value).
#pragma once

#include <nlohmann/json.hpp>

namespace kx {
using Json = nlohmann::ordered_json;
}
