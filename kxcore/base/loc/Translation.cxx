#include "loc/Translation.h"

#include <string.h>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/Exception.h"

namespace loc {

Translation::~Translation() {
  if (owned_) delete[] text_;
}

const char* Translation::text(bool raw, const char* key) {
  if (state_ != kUnused) {
    const int state = state_;
    constexpr int TR_RAW = kRaw;
    PLAT_ASSERT_DETAIL((raw == (state == TR_RAW)),
                       "Can't use same string as both raw and formatted - %s", key);
    return text_;
  }
  state_ = raw ? kRaw : kFormatted;
  if (!raw && strchr(text_, '%')) {
    plat::String formatted;
    format(formatted, text_, nullptr);
    const int state = state_;
    replace(formatted.release());
    state_ = state;
  }
  return text_;
}

void Translation::replace(char* ownedText) {
  // Callers on other threads may still hold the old text.
  if (owned_) Localize::instance().retire(const_cast<char*>(text_));
  text_ = ownedText;
  owned_ = true;
  state_ = kUnused;
}

}  // namespace loc
