#pragma once

// Translation catalogues: built-in tables registered by every library at
// static initialisation, translation files "strings.%s.po" that add to and
// override them, and lookups of texts by key in the languages of the process
// (the Locale parameter, else the environment) or of the calling thread
// (loc::LocaleSetter). Lookups may run on any thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loc/Catalogue.h"
#include "plat/ConfigParameter.h"
#include "plat/Mutex.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/StringList.h"

namespace loc {

class TransMap;

// The text of key in the current languages (raw: for use as a format with
// loc::format). A missing key is logged ("Missing translation for \"%s\"",
// with " (%s:%d)" when file is given) and returned itself. The text stays
// valid for the life of the process.
const char* translate(const char* key, const char* file = nullptr, int line = 0, bool raw = false);
// The same without a report; null when missing.
const char* findTranslation(const char* key, bool raw = false);
// The raw text of key + "_sing" or "_many", chosen per locale by count.
const char* translatePlural(const char* key, uint32_t count, const char* file = nullptr,
                            int line = 0);
// "sing" or "many" for count in that locale's language.
const char* pluralForm(const char* locale, uint32_t count);
// Logs "<what> for \"<key>\"" at level 0, with " (file:line)" when known.
void reportMissing(const char* what, const char* key, const char* file, int line);
// Each locale, then its language alone when it has a territory; then en_US
// and en. No name twice.
void expandLocales(const plat::StringList& list, plat::StringList& out);

// Guards catalogues, the store's lists and every translation map.
plat::Mutex& catalogueMutex();

class Localize : plat::ParameterChangedCallback {
 public:
  static Localize& instance();

  // A built-in text of a language; key and text are static and not copied.
  // The first registration of a key wins. The text must be valid UTF-8.
  static void addBuiltIn(const char* language, const char* key, const char* text);
  // A text read from a file: copies, replacing an earlier text of the key.
  static void addTranslation(const char* locale, const char* key, const char* text);
  // Directories searched for translation files, in order (later ones win).
  // Every locale is read again from them; then update.
  static void setSearchDirs(const plat::StringList& dirs);
  // Watches the Locale parameter, then setSearchDirs.
  static void attach(const plat::StringList& dirs);
  // Chooses the process locales (Locale, else the environment) and rebuilds
  // the process map.
  static void update();
  // Expands list, reads what is new and rebuilds map when anything changed.
  static void setLocales(const plat::StringList& list, TransMap& map);
  // Reads the translation files of every locale not read yet; true when a
  // file was read.
  static bool loadLocales(const plat::StringList& expanded);
  // The process locales of the last update, joined with ':'.
  static plat::String localesText();

  // The "Locale" parameter.
  static plat::StringParameter& localeParam();

  // Under the catalogue mutex: the catalogue of a locale, or null.
  Catalogue* findCatalogue(const char* locale);
  // Keeps a replaced text (new[]) alive until exit: callers may still hold it.
  void retire(char* text);

 private:
  Localize();
  ~Localize() override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  Catalogue& catalogue(const char* locale);
  bool loadLocale(const std::string& locale);

  std::map<std::string, Catalogue> catalogues_;
  plat::StringList locales_;
  plat::StringList searchDirs_;
  std::set<std::string> loadedLocales_;
  std::string lastLogged_;
  bool attached_ = false;
  std::vector<char*> retired_;  // owned; freed at exit

  // Registration hint: tables arrive one language at a time, keys ascending.
  std::string hintLanguage_;
  Catalogue* hintCatalogue_ = nullptr;  // not owned; in catalogues_
  Catalogue::Entries::iterator hintPos_;
};

}  // namespace loc

// The text of a key for showing, and the raw form for loc::format.
#define LOC_TEXT(key) ::loc::translate((key), __FILE__, __LINE__, false)
#define LOC_RAW(key) ::loc::translate((key), __FILE__, __LINE__, true)
