#pragma once

#include <map>

#include "plat/NonCopyable.h"
#include "plat/StrMap.h"
#include "plat/StringList.h"

namespace loc {

class Translation;

// The lookup table of one scope: each key points at the entry of the first
// locale of the list whose catalogue holds it. One process map, and thread
// maps stacked per thread (each made by a loc::LocaleSetter with a name).
// Entries and locales are guarded by the catalogue mutex.
class TransMap : plat::NonCopyable {
 public:
  // A thread map, pushed on the calling thread's stack.
  TransMap();
  // A thread map must be the top of its thread's stack: "thrInst == this".
  ~TransMap();

  // Made on first use, destroyed at exit.
  static TransMap& process();
  // The calling thread's top map, else the process map.
  static TransMap& current();

  // Refills the entries from the catalogues of the locales, in order.
  void rebuild();
  void setLocales(const plat::StringList& locales) { locales_ = locales; }
  const plat::StringList& getLocales() const { return locales_; }

  // The entry for key, or null. Before the process map was first built
  // (locales not chosen yet) the English catalogue answers.
  Translation* find(const char* key) const;
  bool isBuilt() const { return built_; }

 private:
  struct ProcessTag {};
  explicit TransMap(ProcessTag);

  TransMap* previous_ = nullptr;  // not owned; the thread's map below this one
  std::map<const char*, Translation*, plat::StrLess> entries_;  // keys and entries of catalogues
  plat::StringList locales_;
  bool thread_;
  bool built_ = false;
};

}  // namespace loc
