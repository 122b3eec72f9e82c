#include "loc/TransMap.h"

#include "loc/Localize.h"
#include "loc/impl/LocLog.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace loc {

namespace {

// The calling thread's top map; the stack is linked through previous_.
thread_local TransMap* tTopMap = nullptr;

}  // namespace

TransMap::TransMap() : thread_(true) {
  previous_ = tTopMap;
  tTopMap = this;
}

TransMap::TransMap(ProcessTag) : thread_(false) {}

TransMap::~TransMap() {
  if (!thread_) return;
  TransMap* thrInst = tTopMap;
  PLAT_ASSERT(thrInst == this);
  tTopMap = previous_;
}

TransMap& TransMap::process() {
  static TransMap processMap{ProcessTag()};
  return processMap;
}

TransMap& TransMap::current() {
  return tTopMap ? *tTopMap : process();
}

void TransMap::rebuild() {
  plat::MutexLocker lock(catalogueMutex());
  entries_.clear();
  if (locLog().admits(110)) {
    plat::DString line(plat::kFmt,
                       "Updating %s TransMap with locales:", thread_ ? "thread" : "process");
    for (const plat::String& l : locales_)
      line.appendf(" %s", l.str());
    locLog().write(110, line.str());
  }
  Localize& store = Localize::instance();
  for (const plat::String& l : locales_) {
    Catalogue* c = store.findCatalogue(l.str());
    if (!c) continue;
    for (auto& entry : c->entries())
      entries_.emplace(entry.first, &entry.second);  // an earlier locale's key stays
  }
  built_ = true;
}

Translation* TransMap::find(const char* key) const {
  if (!built_) {
    Catalogue* english = Localize::instance().findCatalogue("en");
    return english ? english->find(key) : nullptr;
  }
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace loc
