#include "plat/TextHooks.h"

#include "plat/BuiltInTranslations.h"

namespace plat {

namespace {

TextHooks& hooks() {
  static TextHooks installed;
  return installed;
}

}  // namespace

void setTextHooks(const TextHooks& h) {
  hooks() = h;
  loadBuiltInTranslations();
}

const TextHooks& textHooks() {
  return hooks();
}

const char* translateText(const char* key, const char* file, int line, bool raw) {
  if (!key) return nullptr;
  if (hooks().translate) return hooks().translate(key, file, line, raw);
  const char* text = builtInEnglish(key);
  return text ? text : key;
}

}  // namespace plat
