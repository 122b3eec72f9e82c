#include "zeroconf/AvahiException.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "zeroconf/AvahiApi.h"

namespace zeroconf {

AvahiException::AvahiException(const AvahiApi& api, const char* operation, int code) : code_(code) {
  using Strerror = const char*(int);
  Strerror* strerror = api.as<Strerror>(AvahiApi::kStrerror);
  const char* text = strerror ? strerror(code) : nullptr;
  std::string m = operation ? operation : "";
  if (!m.empty()) m += ": ";
  m += text ? text : "Unknown error";
  m += " (" + std::to_string(code) + ")";
  setMessage(m.c_str());
  setType("AvahiException");
}

int dnssdErrorCode(int avahiCode) {
  switch (avahiCode) {
    case 0:
      return 0;
    case -2:
      return -65542;  // bad state
    case -3:
    case -4:
    case -6:
    case -7:
    case -9:
    case -10:
    case -11:
    case -12:
    case -13:
    case -14:
    case -33:
      return -65540;  // bad parameter
    case -8:
      return -65548;  // name conflict
    case -15:
      return -65568;  // timeout
    case -16:
    case -17:
    case -18:
    case -20:
      return -65553;  // refused
    case -21:
    case -25:
      return -65549;  // invalid
    case -23:
    case -26:
      return kDnssdServiceNotRunning;
    case -24:
      return -65539;  // no memory
    case -27:
    case -28:
      return -65552;  // bad interface index
    case -29:
      return -65543;  // bad flags
    case -30:
      return -65538;  // no such name
    case -32:
      return -65551;  // incompatible
    default:
      return -65537;  // unknown: -1, -5, -19, -22, -31 and the rest
  }
}

namespace {

bool isTypeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Checks the escapes of a domain; true when it ends with an unescaped dot.
bool checkDomain(const char* d) {
  bool endsWithDot = false;
  for (const char* p = d; *p;) {
    if (*p == '\\') {
      if (p[1] == '\\' || p[1] == '.') {
        p += 2;
      } else if (p[1] >= '0' && p[1] <= '9') {
        int value = 0, digits = 0;
        const char* q = p + 1;
        while (digits < 3 && *q >= '0' && *q <= '7') {
          value = value * 8 + (*q - '0');
          q++;
          digits++;
        }
        if (digits == 0 || value > 255) throw plat::Exception("Illegal escape sequence");
        p = q;
      } else {
        throw plat::Exception("Illegal escape sequence");
      }
      endsWithDot = false;
      continue;
    }
    endsWithDot = *p == '.';
    p++;
  }
  return endsWithDot;
}

}  // namespace

plat::String fullServiceName(const char* name, const char* type, const char* domain) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name ? name : ""); *p; p++) {
    if (*p == '\\' || *p == '.') {
      out += '\\';
      out += char(*p);
    } else if (*p >= 32 && *p <= 126) {
      out += char(*p);
    } else {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\%.3o", unsigned(*p));
      out += esc;
    }
  }
  if (!out.empty()) out += '.';
  const char* t = type ? type : "";
  size_t tn = strlen(t);
  for (size_t i = 0; i < tn; i++)
    if (!isTypeChar(t[i])) throw plat::Exception(plat::kFmt, "Illegal DNS label: %s", t);
  if (tn && t[tn - 1] == '.') throw plat::Exception(plat::kFmt, "Illegal DNS label: %s", t);
  out += t;
  out += '.';
  if (!domain || !*domain) throw plat::Exception("mDNS record requires a domain");
  bool dot = checkDomain(domain);
  out += domain;
  if (!dot) out += '.';
  return plat::String(out.c_str());
}

}  // namespace zeroconf
