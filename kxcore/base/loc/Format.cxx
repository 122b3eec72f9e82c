/*
 * Expands the localised format syntax into plat strings. format() copies literal runs into a local
 * buffer, scans the flags of each conversion, picks its argument from the chained list and lets
 * convert() check the kind and append the text. A conversion that breaks a rule is kept as visible
 * text instead of failing the call, so a faulty translation still gives a readable message.
 */
#include "loc/Format.h"

#include <stdarg.h>
#include <string.h>

#include "loc/impl/LocLog.h"
#include "plat/DString.h"

namespace loc {

namespace {

int countArgs(const FormatArg* args) {
  int n = 0;
  for (; args; args = args->next)
    n++;
  return n;
}

// n counts from 1. Past the end of the chain the result is null, which format() treats as a bad
// conversion.
const FormatArg* nthArg(const FormatArg* args, int n) {
  for (int i = 1; args && i < n; i++)
    args = args->next;
  return args;
}

// Reads a decimal number of at most 6 digits; -1 when there is none.
int readNumber(const char*& p) {
  if (*p < '0' || *p > '9') return -1;
  int n = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    if (++digits > 6) return -1;
    n = n * 10 + (*p++ - '0');
  }
  return n;
}

// Appends one conversion; false when it breaks the rules.
bool convert(plat::DString& out, char conversion, const FormatArg* arg, bool plus, int precision) {
  switch (conversion) {
    case 'S': {
      if (arg->kind != FormatArg::kText || plus) return false;
      const char* text = arg->text ? arg->text : "";
      int len = static_cast<int>(strlen(text));
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where a
      // character starts: "abcé" has 5 bytes, precision 4 would split the é, and "abc" is written.
      if (precision > 0 && precision < len) {
        len = precision;
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
          len--;
      }
      out.append(text, len);
      return true;
    }
    case 'X':
      if (arg->kind != FormatArg::kUInt || plus || precision > 0) return false;
      out.appendf("%x", arg->uintValue);
      return true;
    case 'D':
      if (precision > 0) return false;
      if (arg->kind == FormatArg::kInt) {
        out.appendf(plus ? "%+d" : "%d", arg->intValue);
        return true;
      }
      if (arg->kind == FormatArg::kUInt && !plus) {
        out.appendf("%u", arg->uintValue);
        return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

plat::String& format(plat::String& out, const char* format, const FormatArg* args) {
  if (!format) format = "";
  const int argCount = countArgs(args);
  plat::DString buf;
  buf.reserve(2 * static_cast<int>(strlen(format)) + 1);
  bool bad = false;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      const char* run = strchr(p, '%');
      int len = run ? static_cast<int>(run - p) : static_cast<int>(strlen(p));
      buf.append(p, len);
      p += len;
      continue;
    }
    const char* percent = p++;
    if (*p == '%') {
      buf += '%';
      p++;
      continue;
    }
    bool ok = true;
    bool plus = false;
    int precision = 0;
    int position = 0;
    for (;;) {
      if (*p == '+') {
        if (plus) ok = false;
        plus = true;
        p++;
      } else if (*p == '.') {
        p++;
        int n = readNumber(p);
        if (precision || n <= 0) ok = false;
        precision = n;
      } else if (*p >= '0' && *p <= '9') {
        int n = readNumber(p);
        if (position || n <= 0 || *p != '$') ok = false;
        if (*p == '$') p++;
        position = n;
      } else {
        break;
      }
      if (!ok) break;
    }
    const FormatArg* arg = nullptr;
    if (ok) {
      // Without a position the sole argument is meant. With two or more chained, a bare %S leaves
      // arg null and counts as bad.
      if (position > 0)
        arg = nthArg(args, position);
      else if (argCount == 1)
        arg = args;
    }
    if (ok && arg && convert(buf, *p, arg, plus, precision)) {
      p++;
      continue;
    }
    buf.append("%%");
    bad = true;
    // Scanning restarts right after the percent sign, so the rest of the conversion comes out as
    // plain text: %Q becomes %%Q.
    p = percent + 1;
  }
  if (bad) locLog().error("Bad loc string for args - %s", format);
  // out is changed last, after the logging, so format and the argument texts may point into its
  // old contents.
  out.take(buf.release());
  if (out.isNull()) out.assign("");
  return out;
}

void formatInto(char (&buf)[256], const char* format, ...) {
  buf[0] = 0;
  va_list args;
  va_start(args, format);
  plat::strCatFmtSafe(buf, sizeof(buf), format, args);
  va_end(args);
}

}  // namespace loc
