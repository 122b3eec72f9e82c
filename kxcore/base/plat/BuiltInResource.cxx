#include "plat/BuiltInResource.h"

#include <string.h>

#include <map>
#include <string>

namespace plat {

namespace {

// Byte-wise order with the null name first.
struct NameLess {
  bool operator()(const std::pair<bool, std::string>& a,
                  const std::pair<bool, std::string>& b) const {
    if (a.first != b.first) return !a.first;
    return strcmp(a.second.c_str(), b.second.c_str()) < 0;
  }
};

using Key = std::pair<bool, std::string>;  // (has a name, the name)

std::map<Key, BuiltInResource, NameLess>& registry() {
  // Made on first use, so static initialisers of any file may register.
  static std::map<Key, BuiltInResource, NameLess> resources;
  return resources;
}

Key keyOf(const char* name) {
  return Key(name != nullptr, name ? name : "");
}

}  // namespace

void addBuiltInResource(const char* name, int32_t length, const void* data) {
  BuiltInResource r;
  r.length = length;
  r.data = static_cast<const unsigned char*>(data);
  registry()[keyOf(name)] = r;
}

BuiltInResource findBuiltInResource(const char* name) {
  auto& resources = registry();
  auto it = resources.find(keyOf(name));
  return it == resources.end() ? BuiltInResource() : it->second;
}

}  // namespace plat
