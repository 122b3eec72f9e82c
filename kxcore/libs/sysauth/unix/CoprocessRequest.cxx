#include "sysauth/unix/CoprocessRequest.h"

#include "loc/Locale.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "plat/StringList.h"
#include "rdr/Exception.h"

namespace sysauth {

namespace {
constexpr size_t kMaxLocales = 8;
}

void checkPamServiceName(const std::string& service) {
  bool ok = !service.empty() && service.size() <= kMaxPamServiceName && service[0] != '.';
  for (char c : service)
    if (c == '/' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) ok = false;
  if (!ok) throw plat::Exception("Bad PAM service name");
}

void takeClientLocale(const std::string& locale) {
  if (locale.empty()) return;
  plat::StringList list;
  loc::normaliseLocaleList(locale.c_str(), list);
  std::string joined;
  for (size_t i = 0; i < list.size() && i < kMaxLocales; ++i) {
    if (!joined.empty()) joined += ':';
    joined += list[i].str();
  }
  if (joined.empty()) return;
  loc::Localize::localeParam().setParam(joined.c_str(), plat::kPriorityDefault);
  loc::Localize::update();
}

std::string cutText(const char* text, size_t max) {
  std::string s(text ? text : "");
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
    end--;
  return s.substr(0, end);
}

bool endsTheChannel(const std::exception& e) {
  return dynamic_cast<const rdr::BlockException*>(&e) || dynamic_cast<const rdr::EndOfStream*>(&e);
}

}  // namespace sysauth
