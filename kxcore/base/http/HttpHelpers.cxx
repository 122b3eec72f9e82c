#include "http/HttpHelpers.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/SystemInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Time.h"

namespace http {

namespace {

plat::StringParameter productUriParam("_ProductUri", "", "");

const char* (*versionTextSource)() = nullptr;

// Set from the UI program; read by the User-Agent of every request.
plat::String& desktopEnvironment() {
  static plat::String text;
  return text;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

enum class Form { Rfc1123, Rfc850, Asctime };

// The date again in the form's pattern, with English names whatever the
// process locale.
std::string formatDate(Form form, const struct tm& t) {
  char buf[64];
  switch (form) {
    case Form::Rfc1123:
      snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
               kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
      break;
    case Form::Rfc850:
      snprintf(buf, sizeof(buf), "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kLongDays[t.tm_wday],
               t.tm_mday, kMonths[t.tm_mon], (t.tm_year + 1900) % 100, t.tm_hour, t.tm_min,
               t.tm_sec);
      break;
    case Form::Asctime:
      snprintf(buf, sizeof(buf), "%s %s %2d %02d:%02d:%02d %04d", kDays[t.tm_wday],
               kMonths[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
      break;
  }
  return buf;
}

// The text up to the first of seps (or the end), moving the cursor past
// that one character; null when the cursor is spent.
const char* cut(char*& cursor, const char* seps) {
  if (!cursor) return nullptr;
  char* start = cursor;
  char* p = strpbrk(cursor, seps);
  if (p) {
    *p = '\0';
    cursor = p + 1;
  } else {
    cursor = nullptr;
  }
  return start;
}

bool parseUnsigned(const char* text, int& out) {
  if (!text || !*text) return false;
  long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 100000) return false;
  }
  out = int(v);
  return true;
}

int currentYear() {
  return plat::breakDownTime(plat::timeNow()).tm_year + 1900;
}

void appendClean(plat::DString& out, const char* text) {
  for (const char* p = text; *p; p++)
    if ((unsigned char)*p >= 32 && *p != 127) out += *p;
}

}  // namespace

HttpError::HttpError(int status) noexcept : status_(status) {
  setMessage("");
  appendf("HTTP status %d (%s)", status, statusText(status));
  setTypef("HttpStatus%d", status);
}

bool parseHttpDate(int64_t& out, const char* text) {
  if (!text) return false;
  std::string copy(text);
  char* cursor = copy.data();
  Form form;
  const char *day, *month, *year, *hour, *minute, *second;
  if (strchr(text, ',')) {
    form = strchr(text, '-') ? Form::Rfc850 : Form::Rfc1123;
    const char* sep = form == Form::Rfc850 ? "-" : " ";
    cut(cursor, " ");
    day = cut(cursor, sep);
    month = cut(cursor, sep);
    year = cut(cursor, " ");
    hour = cut(cursor, ":");
    minute = cut(cursor, ":");
    second = cut(cursor, " ");
  } else {
    form = Form::Asctime;
    cut(cursor, " ");
    month = cut(cursor, " ");
    while (cursor && *cursor == ' ')
      cursor++;
    day = cut(cursor, " ");
    hour = cut(cursor, ":");
    minute = cut(cursor, ":");
    second = cut(cursor, " ");
    year = cursor;
  }
  int d, y, h, mi, s, mo = 0;
  if (!parseUnsigned(day, d) || !parseUnsigned(year, y) || !parseUnsigned(hour, h) ||
      !parseUnsigned(minute, mi) || !parseUnsigned(second, s) || !month)
    return false;
  for (int i = 0; i < 12; i++)
    if (strcmp(month, kMonths[i]) == 0) mo = i + 1;
  if (mo == 0) return false;
  if (y < 100) {
    int now = currentYear();
    int candidate = now / 100 * 100 + y;
    if (candidate > now + 50) candidate -= 100;
    y = candidate;
  }
  int64_t t;
  if (!plat::makeTimeChecked(y, mo, d, h, mi, s, &t)) return false;
  if (formatDate(form, plat::breakDownTime(t)) != text) return false;
  out = t;
  return true;
}

int64_t parseHttpDateOrThrow(const char* text) {
  int64_t t;
  if (!parseHttpDate(t, text)) throw plat::Exception(plat::kFmt, "invalid HTTP date (%s)", text);
  return t;
}

std::string formatHttpDate(int64_t time) {
  return formatDate(Form::Rfc1123, plat::breakDownTime(time));
}

const char* statusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
  }
  return "Unknown Error";
}

void setVersionTextSource(const char* (*source)()) {
  versionTextSource = source;
}

const char* versionText() {
  const char* text = versionTextSource ? versionTextSource() : nullptr;
  return text ? text : "";
}

void setDesktopEnvironment(const char* text) {
  desktopEnvironment().assign(text);
}

plat::String userAgent() {
  plat::DString out;
  out += os::getAppName(true);
  const char* version = versionText();
  if (*version) {
    size_t n = strcspn(version, " d");
    out.appendf("/%.*s", int(n), version);
  }
  out += " (";
  // The text comes from a less privileged program: a control character in
  // it must not reach a message head.
  if (!desktopEnvironment().empty()) {
    appendClean(out, desktopEnvironment().str());
    out += "; ";
  }
  plat::String dist = os::getDistribution();
  if (!dist.empty()) {
    appendClean(out, dist.str());
    out += "; ";
  }
  char arch[32];
  os::getMachineArch(arch);
  plat::String osName = os::getOsName();
  appendClean(out, osName.str());
  out += "; ";
  appendClean(out, arch);
  plat::String locales = loc::Localize::localesText();
  std::string locale(locales.str(), strcspn(locales.str(), ":"));
  if (locale.empty() || locale.size() >= 65) locale = "en_US";
  out += "; ";
  appendClean(out, locale.c_str());
  out += ")";
  return plat::String(out.str());
}

UserAgentParts userAgentParts(const char* text) {
  UserAgentParts parts;
  if (!text) return parts;
  const char* slash = strchr(text, '/');
  if (!slash) return parts;
  if (slash != text) parts.product = plat::String(text, int(slash - text));
  const char* v = slash + 1;
  const char* open = strstr(v, " (");
  if (!open) {
    if (*v) parts.version = plat::String(v);
    return parts;
  }
  if (open != v) parts.version = plat::String(v, int(open - v));
  const char* p = open + 2;
  size_t n = strcspn(p, ";");
  if (p[n] == ';' && n) parts.platform = plat::String(p, int(n));
  return parts;
}

plat::String userAgentProduct(const char* text) {
  const char* slash = text ? strchr(text, '/') : nullptr;
  if (!slash || slash == text) return plat::String();
  return plat::String(text, int(slash - text));
}

plat::String userAgentProductVersion(const char* text) {
  const char* open = text ? strstr(text, " (") : nullptr;
  if (!open || open == text) return plat::String();
  return plat::String(text, int(open - text));
}

plat::String userAgentLocale(const char* text) {
  if (!text) return plat::String();
  auto word = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
  for (const char* p = strchr(text, ';'); p; p = strchr(p + 1, ';')) {
    const char* q = p + 1;
    while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v')
      q++;
    const char* start = q;
    while (word(*q))
      q++;
    if (q == start) continue;
    // The regular expression's \w includes '_', so a second word joined by
    // '_' is already part of the first.
    if (*q == '-' && word(q[1])) {
      const char* r = q + 1;
      while (word(*r))
        r++;
      if (*r == ')') return plat::String(start, int(r - start));
    }
    if (*q == ')') return plat::String(start, int(q - start));
  }
  return plat::String();
}

plat::String productUri(const char* path) {
  plat::DString out(productUriParam.getValueStr().str());
  out += path;
  return plat::String(out.str());
}

plat::String productUriF(const char* format, ...) {
  plat::DString out(productUriParam.getValueStr().str());
  va_list args;
  va_start(args, format);
  out.appendVf(format, args);
  va_end(args);
  return plat::String(out.str());
}

}  // namespace http
