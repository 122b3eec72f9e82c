#include "rfb/keysymUtils.h"

#include <cstdlib>
#include <unordered_map>

#include "plat/utf8.h"
#include "rfb/impl/keysymUnicodeTable.h"

namespace rfb {

namespace {

struct Equivalent {
  uint32_t keysym;
  uint32_t equivalent;
};

const Equivalent kEquivalents[] = {
    {0xFFE2, 0xFFE1}, {0xFFE4, 0xFFE3}, {0xFFE8, 0xFFE7}, {0xFFEA, 0xFFE9}, {0xFFEC, 0xFFEB},
    {0xFFEE, 0xFFED}, {0xFF7E, 0xFE03}, {0xFF80, 0x20},   {0xFF89, 0xFF09}, {0xFF8D, 0xFF0D},
    {0xFF91, 0xFFBE}, {0xFF92, 0xFFBF}, {0xFF93, 0xFFC0}, {0xFF94, 0xFFC1}, {0xFF95, 0xFF50},
    {0xFF96, 0xFF51}, {0xFF97, 0xFF52}, {0xFF98, 0xFF53}, {0xFF99, 0xFF54}, {0xFF9A, 0xFF55},
    {0xFF9B, 0xFF56}, {0xFF9C, 0xFF57}, {0xFF9D, 0xFF58}, {0xFF9E, 0xFF63}, {0xFF9F, 0xFFFF},
    {0xFFBD, 0x3D},   {0xFFAA, 0x2A},   {0xFFAB, 0x2B},   {0xFFAC, 0x2C},   {0xFFAD, 0x2D},
    {0xFFAE, 0x2E},   {0xFFAF, 0x2F},   {0xFFB0, 0x30},   {0xFFB1, 0x31},   {0xFFB2, 0x32},
    {0xFFB3, 0x33},   {0xFFB4, 0x34},   {0xFFB5, 0x35},   {0xFFB6, 0x36},   {0xFFB7, 0x37},
    {0xFFB8, 0x38},   {0xFFB9, 0x39},
};

struct KeyName {
  uint32_t keysym;
  const char* name;
};

const KeyName kKeyNames[] = {
    {0xFF08, "BkSp"}, {0xFF09, "Tab"}, {0xFF0D, "Enter"}, {0xFF1B, "Esc"},  {0xFF50, "Home"},
    {0xFF51, "Left"}, {0xFF52, "Up"},  {0xFF53, "Right"}, {0xFF54, "Down"}, {0xFF55, "PgUp"},
    {0xFF56, "PgDn"}, {0xFF57, "End"}, {0xFF63, "Ins"},   {0xFFFF, "Del"},  {0xFFBE, "F1"},
    {0xFFBF, "F2"},   {0xFFC0, "F3"},  {0xFFC1, "F4"},    {0xFFC2, "F5"},   {0xFFC3, "F6"},
    {0xFFC4, "F7"},   {0xFFC5, "F8"},  {0xFFC6, "F9"},    {0xFFC7, "F10"},  {0xFFC8, "F11"},
    {0xFFC9, "F12"},
};

// Built once (thread-safe static initialisation), read-only afterwards.
struct Tables {
  std::unordered_map<uint32_t, uint32_t> leftToRight;
  std::unordered_map<uint32_t, uint32_t> rightToLeft;
  std::unordered_map<uint32_t, uint32_t> keysymToCode;
  std::unordered_map<uint32_t, uint32_t> codeToKeysym;

  Tables() {
    for (const auto& e : kEquivalents) {
      leftToRight.emplace(e.keysym, e.equivalent);
      rightToLeft.emplace(e.equivalent, e.keysym);
    }
    for (int i = 0; i < kKeysymUnicodeCount; i++) {
      keysymToCode.emplace(kKeysymUnicode[i].keysym, kKeysymUnicode[i].codepoint);
      codeToKeysym.emplace(kKeysymUnicode[i].codepoint, kKeysymUnicode[i].keysym);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

uint32_t find(const std::unordered_map<uint32_t, uint32_t>& m, uint32_t key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Keysyms up to 0xFF are Latin-1 code points, without the control ranges.
uint32_t latin1Code(uint32_t keysym) {
  if (keysym < 0x20 || (keysym >= 0x7F && keysym <= 0x9F)) return 0;
  return keysym;
}

bool isUnicodeKeysym(uint32_t keysym) {
  return keysym >= 0x1000000 && keysym <= 0x11FFFFF;
}

}  // namespace

uint32_t equivalentKeysym(uint32_t keysym) {
  const Tables& t = tables();
  uint32_t e = find(t.leftToRight, keysym);
  return e ? e : find(t.rightToLeft, keysym);
}

bool isModifierKeysym(uint32_t k) {
  return (k >= 0xFFE1 && k <= 0xFFEF) || k == 0xFF7E || k == 0xFF7F || (k >= 0xFE01 && k <= 0xFE0F);
}

bool isKeypadKeysym(uint32_t k) {
  return k >= 0xFF80 && k <= 0xFFBD;
}

bool isDeadKeysym(uint32_t k) {
  return (k >= 0xFE50 && k <= 0xFE63) || k == 0x1000344;
}

bool isVolumeKeysym(uint32_t k) {
  return k >= 0x1008FF11 && k <= 0x1008FF13;
}

bool isCtrlHeld(const std::set<uint32_t>& held) {
  return held.count(0xFFE3) || held.count(0xFFE4);
}

bool isShiftHeld(const std::set<uint32_t>& held) {
  return held.count(0xFFE1) || held.count(0xFFE2);
}

bool isAltHeld(const std::set<uint32_t>& held) {
  return held.count(0xFFE9) || held.count(0xFFEA);
}

const char* keyName(uint32_t keysym) {
  for (const auto& n : kKeyNames)
    if (n.keysym == keysym) return n.name;
  return nullptr;
}

plat::DString keyComboName(uint32_t flags) {
  plat::DString out;
  if (flags & (1u << 26)) out += "Ctrl+";
  if (flags & (1u << 25)) out += "Shift+";
  if (flags & (1u << 27)) out += "Alt+";
  uint32_t keysym = flags & 0x1FFFFFF;
  if (keysym == 0) return out;
  if (const char* name = keyName(keysym)) {
    out += name;
    return out;
  }
  uint32_t code = keysymToUnicode(keysym);
  if (code == 0) {
    out += "[Unknown key]";
  } else if (code < 0x80) {
    out += char(code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code);
  } else {
    out.appendCodepoint(int(code));
  }
  return out;
}

uint32_t unicodeToKeysym(uint32_t code) {
  if ((code >= 0x20 && code <= 0x7E) || (code >= 0xA0 && code <= 0xFF)) return code;
  if (uint32_t k = find(tables().codeToKeysym, code)) return k;
  if (code >= 0x100 && code <= 0x10FFFF) return 0x1000000 + code;
  return 0;
}

uint32_t legacyKeysym(uint32_t keysym) {
  if (isUnicodeKeysym(keysym)) return unicodeToKeysym(keysym & 0x1FFFFF);
  return keysym;
}

uint32_t normaliseKeysym(uint32_t keysym) {
  uint32_t k = legacyKeysym(keysym);
  uint32_t main = find(tables().leftToRight, k);
  return main ? main : k;
}

uint32_t keysymToUnicode(uint32_t keysym) {
  if (keysym <= 0xFF) return latin1Code(keysym);
  uint32_t k = normaliseKeysym(keysym);
  if (k <= 0xFF) return latin1Code(k);
  if (isUnicodeKeysym(k)) return k & 0x1FFFFF;
  return find(tables().keysymToCode, k);
}

std::vector<uint32_t> textToKeysyms(const char* text, const char* end, bool allowControl,
                                    bool skipUnmappable) {
  std::vector<uint32_t> out;
  if (!text) return out;
  const char* p = text;
  while ((!end || p < end) && *p) {
    unsigned char lead = static_cast<unsigned char>(*p++);
    int code;
    if (lead < 0x80) {
      code = lead;
    } else {
      int avail = end ? int(end - p + 1) : 4;
      code = plat::utf8Decode(lead, p, avail);
    }
    uint32_t keysym = code < 0 ? 0 : unicodeToKeysym(uint32_t(code));
    if (keysym != 0 && (code >= 0x20 || allowControl)) {
      out.push_back(keysym);
    } else if (!skipUnmappable) {
      out.clear();
      return out;
    }
  }
  return out;
}

uint32_t keysymFromName(const char* name) {
  if (!name || !*name) return 0;
  const char* p = name;
  unsigned char lead = static_cast<unsigned char>(*p++);
  int code = lead < 0x80 ? lead : plat::utf8Decode(lead, p, 4);
  if (code > 0 && *p == '\0') return unicodeToKeysym(uint32_t(code));
  if (name[0] != 'F') return 0;
  char* rest = nullptr;
  long n = std::strtol(name + 1, &rest, 10);
  if (rest == name + 1 || *rest != '\0' || n < 1 || n > 19) return 0;
  return uint32_t(0xFFBD + n);
}

}  // namespace rfb
