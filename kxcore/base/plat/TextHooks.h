#pragma once

// What the parameter code of plat needs from the localisation library, which
// sits above plat: loc installs these when it is linked in (its Localize
// unit, at start-up). Until then texts are the built-in English ones and
// help text is left as it is.

#include "plat/DString.h"
#include "plat/String.h"

namespace plat {

struct TextHooks {
  // The text of a key in the user's language (loc::translate).
  const char* (*translate)(const char* key, const char* file, int line, bool raw) = nullptr;
  // A localised format with one "%S" text argument (loc::format).
  void (*formatText)(String& out, const char* format, const char* text) = nullptr;
  // Wraps help text at lineWidth, indenting continuation lines
  // (loc::formatHelpText).
  void (*formatHelpText)(DString& text, int lineWidth, int indent) = nullptr;
  // The display width of text in the user's locale.
  int (*userDisplayWidth)(const char* text) = nullptr;
  // Adds a built-in text of one language (loc::Localize::addBuiltIn).
  void (*addBuiltIn)(const char* language, const char* key, const char* text) = nullptr;
};

// Installs the hooks and loads plat's built-in texts through them.
void setTextHooks(const TextHooks& hooks);
const TextHooks& textHooks();

// The hooks' translate, or the built-in English text (else the key).
const char* translateText(const char* key, const char* file = nullptr, int line = 0,
                          bool raw = false);

}  // namespace plat
