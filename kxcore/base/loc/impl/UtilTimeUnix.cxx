#include "loc/impl/UtilTimeUnix.h"

#include <wctype.h>

#include "loc/Locale.h"
#include "plat/Time.h"
#include "plat/utf8.h"

namespace loc {

plat::String toLocaleText(const char* utf8, unsigned encoding) {
  if (encoding == kEncodingUtf8) return plat::String(utf8 ? utf8 : "");
  return plat::utf8ToLatin1Copy(-1, utf8 ? utf8 : "").second;
}

plat::String fromLocaleText(const char* bytes, unsigned encoding) {
  if (encoding == kEncodingUtf8) return plat::String(bytes ? bytes : "");
  return plat::latin1ToUtf8Copy(-1, bytes ? bytes : "").second;
}

std::string langInfo(nl_item item, unsigned encoding) {
  return fromLocaleText(nl_langinfo(item), encoding).str();
}

bool formatLocalTime(plat::DString& out, const char* format, const struct tm& fields,
                     unsigned encoding) {
  out.clear();
  if (encoding == kEncodingUtf8) return plat::formatTime(out, format, fields);
  plat::DString bytes;
  bool ok = plat::formatTime(bytes, toLocaleText(format, encoding), fields);
  out.append(fromLocaleText(bytes.c_str(), encoding));
  return ok;
}

bool isBlankChar(int cp) {
  return cp >= 0 && iswblank(wint_t(cp));
}

bool isPunctChar(int cp) {
  return cp >= 0 && iswpunct(wint_t(cp));
}

bool isLetterChar(int cp) {
  return cp >= 0 && iswalpha(wint_t(cp));
}

int charAt(const std::string& text, size_t i, int* len) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    *len = 1;
    return lead;
  }
  const char* cursor = text.data() + i + 1;
  int cp = plat::utf8Decode(lead, cursor, int(text.size() - i));
  if (cp < 0) {
    *len = 1;
    return lead;
  }
  *len = int(cursor - (text.data() + i));
  return cp;
}

int charBefore(const std::string& text, size_t i, int* len) {
  const char* start = plat::utf8PrevCharStart(text.data() + i, text.data());
  int l = 0;
  int cp = charAt(text, size_t(start - text.data()), &l);
  if (start + l != text.data() + i) {  // not one whole character: the last byte alone
    *len = 1;
    return static_cast<unsigned char>(text[i - 1]);
  }
  *len = l;
  return cp;
}

}  // namespace loc
