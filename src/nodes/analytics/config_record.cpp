/*
 * Builds a record from chosen config keys, leaving out those that are absent.
 */
#include "nodes/analytics/config_record.hpp"

#include <string>

namespace kx {

Json config_record(const NodeSpec& spec, std::initializer_list<std::string_view> keys) {
  if (!spec.config.is_object()) {
    // The results are dropped; the calls matter for recording the keys as read.
    for (std::string_view key : keys) get_config(spec, key);
    return spec.config;
  }
  Json record = Json::object();
  for (std::string_view key : keys)
    if (const Json* value = get_config(spec, key)) record[std::string(key)] = *value;
  return record;
}

}  // namespace kx
