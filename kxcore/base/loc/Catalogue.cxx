#include "loc/Catalogue.h"

#include <tuple>
#include <utility>

#include "plat/String.h"

namespace loc {

Catalogue::~Catalogue() {
  entries_.clear();
  for (char* key : ownedKeys_)
    delete[] key;
}

Catalogue::Entries::iterator Catalogue::addStatic(Entries::iterator hint, const char* key,
                                                  const char* text) {
  // With keys ascending the new key belongs right after the previous one.
  if (hint != entries_.end()) ++hint;
  return entries_.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(key),
                               std::forward_as_tuple(text, false));
}

void Catalogue::addCopy(const char* key, const char* text) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.replace(plat::strDup(text ? text : ""));
    return;
  }
  char* keyCopy = plat::strDup(key);
  ownedKeys_.push_back(keyCopy);
  entries_.emplace(std::piecewise_construct, std::forward_as_tuple(keyCopy),
                   std::forward_as_tuple(plat::strDup(text ? text : ""), true));
}

Translation* Catalogue::find(const char* key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace loc
