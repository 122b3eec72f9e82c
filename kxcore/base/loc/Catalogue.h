#pragma once

#include <map>
#include <vector>

#include "loc/Translation.h"
#include "plat/NonCopyable.h"
#include "plat/StrMap.h"

namespace loc {

// The texts of one locale, by key. Entries are never removed, so pointers to
// them stay valid as long as the catalogue. Used under the catalogue mutex
// (built-in registration excepted, which runs before any thread).
class Catalogue : plat::NonCopyable {
 public:
  using Entries = std::map<const char*, Translation, plat::StrLess>;

  Catalogue() = default;
  // Frees the keys it copied; the entries free their own texts.
  ~Catalogue();

  // Static key and text, not copied; the first registration of a key wins.
  // Returns the entry's position, the hint for the next key in order.
  Entries::iterator addStatic(Entries::iterator hint, const char* key, const char* text);
  // Copies of key and text; replaces the text of an existing key.
  void addCopy(const char* key, const char* text);

  Translation* find(const char* key);
  Entries& entries() { return entries_; }

 private:
  Entries entries_;
  std::vector<char*> ownedKeys_;  // keys of entries_ that were copied
};

}  // namespace loc
