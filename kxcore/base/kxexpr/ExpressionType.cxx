#include "kxexpr/ExpressionType.h"

#include <cstring>
#include <utility>

#include "plat/utf8.h"

namespace kxexpr {

namespace {

bool isAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Equal texts in time that depends only on their lengths: a text answer is
// often a password compared with a stored one.
bool textsEqual(const char* a, const char* b) {
  if (!a || !b) return !a && !b;
  size_t la = std::strlen(a);
  size_t lb = std::strlen(b);
  if (la != lb) return false;
  return plat::memEqualConstTime(a, b, la);
}

}  // namespace

bool isValidIdentifier(const char* text) {
  if (!text || !isAsciiLetter(static_cast<unsigned char>(*text))) return false;
  for (const char* p = text + 1; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

ExpressionType::~ExpressionType() = default;

// Made at static initialisation; the accessor keeps users in other
// translation units safe from the order of initialisation.
const plat::SharedPtr<ExpressionType>& ExpressionBool::shared(bool value) {
  static const plat::SharedPtr<ExpressionType> trueValue(new ExpressionBool(true));
  static const plat::SharedPtr<ExpressionType> falseValue(new ExpressionBool(false));
  return value ? trueValue : falseValue;
}

namespace {
[[maybe_unused]] const bool kSharedMade = (ExpressionBool::shared(true), true);
}  // namespace

bool ExpressionBool::equals(const ExpressionType& other) const {
  return value_ == other.toBool();
}

bool ExpressionNum::equals(const ExpressionType& other) const {
  switch (other.type()) {
    case kNum:
      return value_ == other.toNumber();
    case kBool:
      return (value_ != 0) == other.toBool();
    default:
      return false;
  }
}

ExpressionStr::ExpressionStr(const char* text) : value_(text) {}

ExpressionStr::ExpressionStr(plat::String&& text) : value_(std::move(text)) {}

// plat::String frees without zeroing on destruction; take() zeroes first.
ExpressionStr::~ExpressionStr() {
  value_.take(nullptr);
}

int32_t ExpressionStr::toNumber() const {
  const char* p = value_.get();
  if (!p) return 0;
  int32_t count = 0;
  while (*p) {
    unsigned char lead = static_cast<unsigned char>(*p++);
    if (lead >= 0x80) {
      // A NUL-terminated text: the decoder stops at the terminator.
      if (plat::utf8Decode(lead, p, 4) < 0) break;
    }
    count++;
  }
  return count;
}

bool ExpressionStr::equals(const ExpressionType& other) const {
  switch (other.type()) {
    case kStr:
      return textsEqual(value_.get(), static_cast<const ExpressionStr&>(other).value());
    case kBool:
      return toBool() == other.toBool();
    default:
      return false;
  }
}

bool ExpressionRegex::equals(const ExpressionType& other) const {
  return other.type() == kBool && other.toBool();
}

}  // namespace kxexpr
