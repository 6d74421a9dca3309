#include "connect/writes/identity_map.hpp"

#include <array>
#include <cstring>

#include <sodium.h>

#include "engine/values/value_json.hpp"

namespace kx {
namespace {

const std::array<unsigned char, crypto_shorthash_KEYBYTES>& process_key() {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  return key;
}

}  // namespace

std::size_t KeyTextHash::operator()(std::string_view text) const {
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), process_key().data());
  std::size_t h = 0;
  std::memcpy(&h, out.data(), std::min(sizeof h, out.size()));
  return h;
}

std::optional<IdentityMap> new_identity_map(const SinkDbConfig& c) {
  if (!c.passthroughMasterDetail || c.hashKeyColumns.empty()) return std::nullopt;
  IdentityMap map;
  map.key_fields = c.hashKeyColumns;
  return map;
}

std::string key_values_json(const std::vector<std::string>& fields, const Json& row) {
  Json values = Json::array();
  for (const auto& name : fields) {
    auto it = row.is_object() ? row.find(name) : row.end();
    values.push_back(row.is_object() && it != row.end() ? *it : Json(nullptr));
  }
  try {
    return values.dump();
  } catch (const Json::exception&) {
    return {};
  }
}

const Value* identity_find(const IdentityMap& map, const std::string& text) {
  auto it = map.entries.find(text);
  return it == map.entries.end() ? nullptr : &it->second;
}

void identity_remember(IdentityMap& map, const std::string& text, const Value& key) {
  if (!map.entries.contains(text)) map.entries.emplace(text, clone_value(key));
}

}  // namespace kx
