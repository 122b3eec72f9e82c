#include "loc/NumberFormat.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <wctype.h>

#include "loc/Locale.h"
#include "loc/LocaleSetter.h"
#include "loc/impl/UtilTimeUnix.h"
#include "plat/DString.h"
#include "plat/utf8.h"

namespace loc {

namespace {

plat::String printNumber(unsigned encoding, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
plat::String printNumber(unsigned encoding, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // Grouping and decimal characters come in the locale's encoding.
  return fromLocaleText(buf, encoding);
}

plat::String mapCase(const char* text, bool upper) {
  if (!text) return plat::String();
  LocaleSetter setter(nullptr);
  const unsigned encoding = setter.encoding();
  const int limit = encoding == kEncodingUtf8     ? plat::kMaxCodepoint
                    : encoding == kEncodingLatin1 ? 0xFF
                                                  : 0x7F;
  plat::DString out;
  out.reserve(plat::strLen(text) + 1);
  for (const char* p = text; *p;) {
    const unsigned char lead = static_cast<unsigned char>(*p++);
    int cp = lead < 0x80 ? lead : plat::utf8Decode(lead, p, 4);
    if (cp < 0) {
      cp = limit >= plat::kReplacementChar ? plat::kReplacementChar : '?';
    } else if (cp > limit) {
      cp = '?';
    } else if (limit > 0xFF) {
      cp = int(upper ? towupper(wint_t(cp)) : towlower(wint_t(cp)));
    } else {
      cp = upper ? toupper(cp) : tolower(cp);
    }
    if (cp > limit || cp < 0) cp = '?';
    if (cp < 0x80)
      out += char(cp);
    else
      out.appendCodepoint(cp);
  }
  return plat::String(out.c_str());
}

}  // namespace

plat::String formatDecimal(int decimals, double value) {
  LocaleSetter setter(nullptr);
  if (decimals < 0) return printNumber(setter.encoding(), "%'f", value);
  return printNumber(setter.encoding(), "%'.*f", decimals, value);
}

plat::String formatInteger(int32_t value) {
  LocaleSetter setter(nullptr);
  return printNumber(setter.encoding(), "%'d", value);
}

plat::String toLower(const char* text) {
  return mapCase(text, false);
}

plat::String toUpper(const char* text) {
  return mapCase(text, true);
}

}  // namespace loc
