#include "kxauth/SSessionWithPerms.h"

#include <algorithm>

#include "plat/Exception.h"

namespace kxauth {

namespace {

bool isLetter(char c) {
  return c >= 'a' && c <= 'z';
}

}  // namespace

SSessionWithPerms::SSessionWithPerms() = default;

SSessionWithPerms::~SSessionWithPerms() = default;

bool SSessionWithPerms::grantsAccess() const {
  return std::find(values_.begin(), values_.end(), uint32_t(kGranted)) != values_.end();
}

uint32_t SSessionWithPerms::permission(char letter) const {
  return isLetter(letter) ? values_[size_t(letter - 'a')] : uint32_t(kUnset);
}

void SSessionWithPerms::setPermission(char letter, uint32_t value) {
  if (!isLetter(letter)) throw plat::ExceptionFmt("Invalid permission letter %d", int(letter));
  if (value > kDenied) throw plat::ExceptionFmt("Invalid permission value %u", value);
  values_[size_t(letter - 'a')] = value;
}

void SSessionWithPerms::grant(const char* letters) {
  for (const char* p = letters ? letters : ""; *p; p++)
    if (!isLetter(*p)) throw plat::ExceptionFmt("Invalid permissions string: %s", letters);
  for (const char* p = letters ? letters : ""; *p; p++)
    values_[size_t(*p - 'a')] = kGranted;
}

}  // namespace kxauth
