#pragma once

#include <cstdint>

namespace rfb {

struct KeysymUnicode {
  uint32_t keysym;
  uint32_t codepoint;
};

// The keysyms with a control character, then the legacy keysyms with the
// code points X11 assigns them; every keysym and code point occurs once.
extern const KeysymUnicode kKeysymUnicode[];
extern const int kKeysymUnicodeCount;

}  // namespace rfb
