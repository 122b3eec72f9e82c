#include "intText/svr/duo/duoSigning.h"

#include <ctime>

#include "crypto/Hmac.h"
#include "plat/BinToHex.h"
#include "plat/String.h"
#include "plat/Time.h"

namespace intText {

namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string duoParameterText(const DuoParams& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name);
    out.push_back('=');
    std::string v = percentEncode(value);
    out += v;
    wipeText(v);
  }
  return out;
}

std::string duoDate(int64_t time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm f = plat::breakDownTime(time);
  // breakDownTime leaves the weekday unset; 1601-01-01 was a Monday.
  int64_t days = time / plat::kTimeDay - (time % plat::kTimeDay < 0 ? 1 : 0);
  int weekday = int(((days % 7) + 7 + 1) % 7);
  char buf[64];
  snprintf(buf, sizeof(buf), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], f.tm_mday,
           kMonths[f.tm_mon], f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
  return buf;
}

std::string duoCanonicalText(const std::string& date, const char* method, const std::string& host,
                             const char* path, const std::string& parameterText) {
  std::string lowerHost = host;
  for (char& c : lowerHost)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return date + "\n" + method + "\n" + lowerHost + "\n" + path + "\n" + parameterText;
}

std::string duoSignature(const char* secretKey, const std::string& canonical) {
  crypto::Hmac hmac(160, secretKey, size_t(plat::strLen(secretKey)));
  hmac.update(canonical.data(), canonical.size());
  unsigned char digest[20];
  hmac.finish(digest, sizeof(digest));
  plat::String hex = plat::String::adopt(plat::binToHex(int(sizeof(digest)), digest));
  plat::secureZero(digest, sizeof(digest));
  return hex.str();
}

void wipeText(std::string& text) {
  if (!text.empty()) plat::secureZero(text.data(), text.size());
  text.clear();
}

}  // namespace intText
