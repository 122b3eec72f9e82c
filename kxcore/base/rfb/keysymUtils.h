#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "plat/DString.h"

// Key tables over X11 keysyms (32-bit unsigned): equivalent keysyms, keysym
// classes, display names and conversions between keysyms and characters.

namespace rfb {

// The keysym's partner in the equivalence table (right modifier and left
// modifier, keypad key and main key), or 0.
uint32_t equivalentKeysym(uint32_t keysym);

bool isModifierKeysym(uint32_t keysym);
bool isKeypadKeysym(uint32_t keysym);
bool isDeadKeysym(uint32_t keysym);
bool isVolumeKeysym(uint32_t keysym);

bool isCtrlHeld(const std::set<uint32_t>& held);
bool isShiftHeld(const std::set<uint32_t>& held);
bool isAltHeld(const std::set<uint32_t>& held);

// Short display name ("BkSp", "PgUp", "F1"), or null.
const char* keyName(uint32_t keysym);
// "Ctrl+", "Shift+", "Alt+" for bits 26, 25 and 27, then the key in the low
// 25 bits (none when they are 0).
plat::DString keyComboName(uint32_t flags);

// The keysym typing a code point, or 0.
uint32_t unicodeToKeysym(uint32_t codepoint);
// A Unicode keysym (0x1000000 + code point) as the legacy keysym of its
// character where there is one.
uint32_t legacyKeysym(uint32_t keysym);
// legacyKeysym, then right modifiers as left ones and keypad keys as main keys.
uint32_t normaliseKeysym(uint32_t keysym);
// The code point a keysym types, or 0.
uint32_t keysymToUnicode(uint32_t keysym);
// The keysyms typing a UTF-8 text up to end (null: up to its NUL). A
// character without a keysym, a control character without allowControl or
// an invalid sequence empties the result, unless skipUnmappable leaves that
// character out.
std::vector<uint32_t> textToKeysyms(const char* text, const char* end, bool allowControl,
                                    bool skipUnmappable);
// One character, or "F1" to "F19"; else 0.
uint32_t keysymFromName(const char* name);

}  // namespace rfb
