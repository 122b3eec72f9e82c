#pragma once

#include <map>

#include "plat/String.h"

namespace plat {

// Byte-wise (strcmp) order of C texts; null sorts before every text and
// equals only null.
struct StrLess {
  using is_transparent = void;
  bool operator()(const char* a, const char* b) const;
};

// The same with strcasecmp.
struct StrCaseLess {
  using is_transparent = void;
  bool operator()(const char* a, const char* b) const;
};

// Map from owned texts to owned texts. Lookups take plain C texts.
template <class Less>
class BasicStrMap : public std::map<String, String, Less> {
 public:
  // The value stored under key, or null when absent.
  const char* getValue(const char* key) const {
    auto it = this->find(key);
    return it == this->end() ? nullptr : it->second.get();
  }
  // Stores a copy of value under a copy of key, replacing an older value.
  void set(const char* key, const char* value) {
    auto it = this->find(key);
    if (it == this->end())
      this->emplace(String(key), String(value));
    else
      it->second.assign(value);
  }
};

using StrMap = BasicStrMap<StrLess>;
using StrCaseMap = BasicStrMap<StrCaseLess>;

// Owned text keys mapping to other values.
template <class V>
using StrKeyMap = std::map<String, V, StrLess>;
template <class V>
using StrCaseKeyMap = std::map<String, V, StrCaseLess>;

}  // namespace plat
