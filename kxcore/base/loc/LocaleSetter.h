#pragma once

#include <locale.h>

#include <memory>

#include "loc/Locale.h"
#include "loc/TransMap.h"
#include "plat/NonCopyable.h"
#include "plat/String.h"

namespace loc {

// Switches the calling thread to a C-library locale for its scope and back.
class LocaleHandle : plat::NonCopyable {
 public:
  // A name newlocale refuses leaves the thread's locale as it is.
  explicit LocaleHandle(const char* name);
  ~LocaleHandle();

 private:
  locale_t previous_;  // the thread's locale before the switch
  locale_t made_;      // owned; null when newlocale failed
};

// Scoped switch of the calling thread's locale and, when given a locale
// list, of its translation languages. Setters nest per thread and must be
// destroyed in reverse order ("thrInst == this"). Only a setter without a
// list may be made off the main thread (a list resolves locales).
class LocaleSetter : plat::NonCopyable {
 public:
  // localeList: ':'-separated locale names, or null/empty to keep the
  // enclosing setter's (else the process's) locale.
  explicit LocaleSetter(const char* localeList);
  ~LocaleSetter();

  const char* name() const { return name_.str(); }
  unsigned encoding() const { return encoding_; }
  // The list given, or null.
  const char* requested() const { return requested_.get(); }
  const LocaleSetter* previous() const { return previous_; }

  // The calling thread's innermost setter, or null.
  static const LocaleSetter* current();

 private:
  plat::String name_;
  unsigned encoding_ = kEncodingOther;
  plat::String requested_;
  LocaleSetter* previous_;                  // not owned; the enclosing setter
  std::unique_ptr<TransMap> translations_;  // thread map, with a list only
  std::unique_ptr<LocaleHandle> handle_;
};

}  // namespace loc
