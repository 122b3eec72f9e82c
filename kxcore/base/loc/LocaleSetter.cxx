/*
 * Gives a thread its own C-library locale for the length of a scope. Each setter links to the one
 * that was on top of the thread's stack, takes its locale from a list, the enclosing setter or the
 * process, and lets a LocaleHandle install it. Destruction undoes this in reverse.
 */
#include "loc/LocaleSetter.h"

#include "loc/Localize.h"
#include "loc/impl/LocLog.h"
#include "plat/Exception.h"

namespace loc {

namespace {

thread_local LocaleSetter* tTopSetter = nullptr;

}  // namespace

LocaleHandle::LocaleHandle(const char* name)
    : previous_(uselocale(static_cast<locale_t>(0))),
      made_(newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0))) {
  if (made_) uselocale(made_);
}

LocaleHandle::~LocaleHandle() {
  // The old locale goes back first, because a locale object must not be freed while the thread
  // still uses it.
  uselocale(previous_);
  if (made_) freelocale(made_);
}

LocaleSetter::LocaleSetter(const char* localeList)
    : name_("C"),
      requested_(plat::strIsEmpty(localeList) ? nullptr : localeList),
      previous_(tTopSetter) {
  if (!requested_.isNull()) locLog().debugVerbose("setting locale %s", requested_.str());
  tTopSetter = this;
  if (!requested_.isNull()) {
    plat::StringList list;
    parseLocaleList(requested_.get(), list, nullptr, nullptr);
    LocaleRecord record;
    chooseOsLocale(list, record);
    name_ = std::move(record.name);
    encoding_ = record.encoding;
    translations_ = std::make_unique<TransMap>();
    Localize::setLocales(list, *translations_);
  } else if (previous_) {
    name_.assign(previous_->name());
    encoding_ = previous_->encoding();
  } else {
    LocaleRecord record = processLocale();
    name_ = std::move(record.name);
    encoding_ = record.encoding;
  }
  handle_ = std::make_unique<LocaleHandle>(name_.str());
}

LocaleSetter::~LocaleSetter() {
  LocaleSetter* thrInst = tTopSetter;
  PLAT_ASSERT(thrInst == this);
  // The enclosing setter becomes current again before this one's locale and translations are
  // released.
  tTopSetter = previous_;
  if (!requested_.isNull()) locLog().debugVerbose("restoring locale");
  handle_.reset();
  translations_.reset();
}

const LocaleSetter* LocaleSetter::current() {
  return tTopSetter;
}

}  // namespace loc
