/*
 * Keeps the translation catalogues and answers text lookups from them. update() derives the locale
 * list from the Locale parameter or the environment, publishes it to the process, then has
 * setLocales() load the catalogues and rebuild the translation map that lookups search.
 * LocaleSetter uses the same setLocales() for a map of its own. Catalogues, search directories and
 * the locale list are shared under catalogueMutex(), while static initialisers register built-in
 * texts without it.
 */
#include "loc/Localize.h"

#include <string.h>

#include <tuple>
#include <utility>

#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/LocaleSetter.h"
#include "loc/PoFile.h"
#include "loc/TimeStringTranslations.h"
#include "loc/TransMap.h"
#include "loc/impl/LocLog.h"
#include "plat/BuiltInResource.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/TextHooks.h"
#include "plat/utf8.h"
#include "rdr/FileInStream.h"
#include "rdr/MemInStream.h"

namespace loc {

namespace {

// Objects at this level are initialised in the order written, so the log source exists before the
// initialisers below can use it.
plat::LogSrc gLog("Localize");

// The value is of no interest; the comma expression makes the loader run during static
// initialisation.
const int kTranslationsLoaded = (loadTimeStringTranslations(), 0);

plat::StringParameter gLocaleParam("Locale", plat::LocKey("loc_param_locale"), "");

void formatOneText(plat::String& out, const char* format, const char* text) {
  FormatArg arg(text);
  loc::format(out, format, &arg);
}

int userDisplayWidth(const char* text) {
  LocaleSetter userLocale(nullptr);
  return plat::utf8DisplayWidth(text);
}

// plat's parameter code reaches the catalogues through these.
const int kPlatHooksInstalled = [] {
  plat::TextHooks hooks;
  hooks.translate = translate;
  hooks.formatText = formatOneText;
  hooks.formatHelpText = formatHelpText;
  hooks.userDisplayWidth = userDisplayWidth;
  hooks.addBuiltIn = Localize::addBuiltIn;
  plat::setTextHooks(hooks);
  return 0;
}();

// The language of a locale name: up to the first of "_-.@".
std::string languageOf(const char* locale) {
  return std::string(locale, strcspn(locale, "_-.@"));
}

// Order counts as well as content, because the list runs from most to least preferred.
bool sameList(const plat::StringList& a, const plat::StringList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (strcmp(a[i].str(), b[i].str()) != 0) return false;
  }
  return true;
}

// Locale names that may name a file: letters and '_' only.
bool isPlainLocaleName(const std::string& locale) {
  if (locale.empty()) return false;
  for (char c : locale) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

plat::LogSrc& locLog() {
  return gLog;
}

plat::Mutex& catalogueMutex() {
  // Never destroyed: threads may still look texts up while the process exits.
  static plat::Mutex* mutex = new plat::Mutex;
  // setLocales() holds this mutex while loadLocales() locks it again, so the code needs a mutex
  // that its owning thread may lock repeatedly.
  return *mutex;
}

// Lookups

const char* translate(const char* key, const char* file, int line, bool raw) {
  if (!key) return "";
  plat::MutexLocker lock(catalogueMutex());
  Translation* t = TransMap::current().find(key);
  if (!t) {
    reportMissing("Missing translation", key, file, line);
    // The caller gets its own pointer back, so a missing text shows as its key and lives only as
    // long as the key does.
    return key;
  }
  return t->text(raw, key);
}

const char* findTranslation(const char* key, bool raw) {
  if (!key) return nullptr;
  plat::MutexLocker lock(catalogueMutex());
  Translation* t = TransMap::current().find(key);
  // Unlike translate(), a miss is reported to the caller as null and is not logged.
  return t ? t->text(raw, key) : nullptr;
}

const char* translatePlural(const char* key, uint32_t count, const char* file, int line) {
  if (!key) return "";
  plat::MutexLocker lock(catalogueMutex());
  Localize& store = Localize::instance();
  const TransMap& map = TransMap::current();
  plat::StringList english;
  english.add("en");
  // Before the map is built only English is searched.
  const plat::StringList& locales = map.isBuilt() ? map.getLocales() : english;
  for (const plat::String& locale : locales) {
    Catalogue* c = store.findCatalogue(locale.str());
    if (!c) c = store.findCatalogue(languageOf(locale.str()).c_str());
    if (!c) continue;
    char pluralKey[256] = "";
    // The form is chosen for each locale in turn: for key "files" and count 0, fr looks for
    // "files_sing" but en for "files_many".
    plat::strCatFmt256(pluralKey, "%s_%s", key, pluralForm(locale.str(), count));
    if (Translation* t = c->find(pluralKey)) return t->text(true, pluralKey);
  }
  reportMissing("Missing plural translation", key, file, line);
  return key;
}

const char* pluralForm(const char* locale, uint32_t count) {
  LocaleNameParts parts = splitLocaleName(locale);
  const std::string& lang = parts.language;
  // These languages use a single form for every count.
  if (lang == "ja" || lang == "vi" || lang == "ko" || lang == "zh") return "many";
  // Zero is singular here: count 0 gives "sing" for fr, pt and pt_BR, but "many" for pt_PT, which
  // falls through to the rule below.
  if (lang == "fr" || (lang == "pt" && (parts.territory.empty() || parts.territory == "BR")))
    return count <= 1 ? "sing" : "many";
  return count == 1 ? "sing" : "many";
}

void reportMissing(const char* what, const char* key, const char* file, int line) {
  if (file)
    gLog.error("%s for \"%s\" (%s:%d)", what, key, file, line);
  else
    gLog.error("%s for \"%s\"", what, key);
}

// Puts each language right behind its regional name and English at the end: de_AT, fr becomes
// de_AT, de, fr, en_US, en. A name with only a codeset or modifier, such as "sr@latin", does not
// add its bare language.
void expandLocales(const plat::StringList& list, plat::StringList& out) {
  for (const plat::String& name : list) {
    if (name.empty()) continue;
    out.addUnique(name.get());
    const char* n = name.get();
    size_t langLen = strcspn(n, "_-.@");
    if (n[langLen] == '_' || n[langLen] == '-') out.addUnique(std::string(n, langLen).c_str());
  }
  out.addUnique("en_US");
  out.addUnique("en");
}

// The store

Localize::Localize() = default;

Localize::~Localize() {
  for (char* text : retired_)
    delete[] text;
}

Localize& Localize::instance() {
  // Created on first use, so static initialisers in other source files can add texts whatever
  // order they run in.
  static Localize store;
  return store;
}

plat::StringParameter& Localize::localeParam() {
  return gLocaleParam;
}

Catalogue& Localize::catalogue(const char* locale) {
  auto it = catalogues_.find(locale);
  if (it == catalogues_.end())
    it = catalogues_
             .emplace(std::piecewise_construct, std::forward_as_tuple(locale),
                      std::forward_as_tuple())
             .first;
  return it->second;
}

Catalogue* Localize::findCatalogue(const char* locale) {
  auto it = catalogues_.find(locale ? locale : "");
  return it == catalogues_.end() ? nullptr : &it->second;
}

// Takes ownership of a text allocated with new[]. It stays allocated until the store is destroyed,
// because lookups hand out pointers that are used after the lock is released.
void Localize::retire(char* text) {
  if (text) retired_.push_back(text);
}

void Localize::addBuiltIn(const char* language, const char* key, const char* text) {
  // Runs during static initialisation, before any other thread: no lock.
  PLAT_ASSERT_DETAIL(plat::isValidUtf8(text), "Bad UTF-8 in %s", key);
  Localize& s = instance();
  // Runs of texts for one language reuse the catalogue and the position of the last insertion.
  // This relies on a catalogue staying at its address while others are added.
  if (!s.hintCatalogue_ || s.hintLanguage_ != language) {
    s.hintLanguage_ = language;
    s.hintCatalogue_ = &s.catalogue(language);
    s.hintPos_ = s.hintCatalogue_->entries().end();
  }
  s.hintPos_ = s.hintCatalogue_->addStatic(s.hintPos_, key, text);
}

void Localize::addTranslation(const char* locale, const char* key, const char* text) {
  plat::MutexLocker lock(catalogueMutex());
  instance().catalogue(locale).addCopy(key, text);
}

void Localize::setSearchDirs(const plat::StringList& dirs) {
  {
    plat::MutexLocker lock(catalogueMutex());
    Localize& s = instance();
    s.searchDirs_ = dirs;
    // Forgetting what was loaded makes update() read every locale again, now from the new
    // directories.
    s.loadedLocales_.clear();
  }
  update();
}

void Localize::attach(const plat::StringList& dirs) {
  Localize& s = instance();
  // The flag keeps the callback registered once, however often attach() is called.
  if (!s.attached_) {
    gLocaleParam.addCallback(&s);
    s.attached_ = true;
  }
  setSearchDirs(dirs);
}

void Localize::parameterChanged(plat::ConfigParameter*, int) {
  update();
}

void Localize::update() {
  Localize& s = instance();
  plat::StringList list;
  plat::String locale = gLocaleParam.getValueStr();
  const bool fromParameter = !locale.empty();
  if (fromParameter)
    parseLocaleList(locale.get(), list, nullptr, nullptr);
  else
    setProcessLocaleFromEnv(list);
  // With the parameter set to "de:fr" the list becomes de_DE, fr_FR, en_US, so there is an English
  // text to fall back on.
  if (!list.contains("en_US")) list.add("en_US");
  exportLanguage(list);
  // The environment branch has already stored the process locale.
  if (fromParameter) setProcessLocale(list);
  {
    plat::MutexLocker lock(catalogueMutex());
    s.locales_ = list;
  }
  setLocales(list, TransMap::process());
  plat::String text = localesText();
  if (s.lastLogged_ != text.str()) {
    gLog.status("Locales %s", text.str());
    s.lastLogged_ = text.str();
  }
}

void Localize::setLocales(const plat::StringList& list, TransMap& map) {
  plat::StringList expanded;
  expandLocales(list, expanded);
  // Held over loading and rebuilding, so lookups see either the old map or the finished new one.
  plat::MutexLocker lock(catalogueMutex());
  bool read = loadLocales(expanded);
  // An unchanged list still needs a rebuild when something was read, since the catalogues may hold
  // new texts.
  if (!read && sameList(expanded, map.getLocales()) && map.isBuilt()) return;
  map.setLocales(expanded);
  map.rebuild();
}

bool Localize::loadLocales(const plat::StringList& expanded) {
  plat::MutexLocker lock(catalogueMutex());
  Localize& s = instance();
  bool read = false;
  for (const plat::String& locale : expanded) {
    std::string name = locale.str();
    // The name is recorded before loading, so a locale without files, or with one that fails, is
    // not tried again until setSearchDirs() clears the set.
    if (!s.loadedLocales_.insert(name).second) continue;
    if (s.loadLocale(name)) read = true;
  }
  return read;
}

bool Localize::loadLocale(const std::string& locale) {
  bool read = false;
  std::string fileName = "strings." + locale + ".po";
  plat::BuiltInResource resource = plat::findBuiltInResource(fileName.c_str());
  if (resource.data) {
    std::string description = "built-in resource " + fileName;
    // Set before parsing, because a source that fails halfway may already have added texts and the
    // map must then be rebuilt.
    read = true;
    try {
      rdr::MemInStream in(resource.data, resource.length);
      readPoFile(in, description.c_str(), locale.c_str());
      gLog.status("Loaded strings from %s", description.c_str());
    } catch (plat::Exception& e) {
      gLog.error("Error loading strings from %s: %s", description.c_str(), e.str());
    }
  }
  // The name becomes part of a path below, so one containing '/' or '.' is only looked up as a
  // built-in resource.
  if (!isPlainLocaleName(locale)) return read;
  // Every directory is read in list order, and a file that fails is logged without stopping the
  // rest. The caller holds catalogueMutex(), which guards searchDirs_.
  for (const plat::String& dir : searchDirs_) {
    plat::DString path(plat::kFmt, "%s%cstrings.%s.po", dir.str(), '/', locale.c_str());
    if (!plat::fileExists(path.str())) continue;
    read = true;
    try {
      rdr::FileInStream in(path.str(), 0);
      readPoFile(in, path.str(), locale.c_str());
      gLog.status("Loaded strings from %s", path.str());
    } catch (plat::Exception& e) {
      gLog.error("Error loading strings from %s: %s", path.str(), e.str());
    }
  }
  return read;
}

// Gives the list as update() stored it, without the bare languages that expandLocales() adds.
plat::String Localize::localesText() {
  plat::MutexLocker lock(catalogueMutex());
  plat::DString text;
  for (const plat::String& l : instance().locales_) {
    if (!text.empty()) text += ':';
    text += l.str();
  }
  return plat::String(text.str());
}

}  // namespace loc
