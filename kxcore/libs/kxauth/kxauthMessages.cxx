#include "kxauth/kxauthMessages.h"

#include "loc/BuiltInTable.h"
#include "loc/Localize.h"

namespace kxauth {

namespace {

// Only the English texts are known so far; the other languages fall back to
// them.
const MessageEntry kMessages[] = {
    {"kxauth_error_access_denied", "Access is denied"},
    {"kxauth_error_auth_error",
     "An authentication error occurred.  See the Kovalt Server error log for details."},
    {"kxauth_no_auth_methods_initial",
     "Kovalt Server has no authentication schemes configured.  Please check Kovalt Server "
     "configuration and try again."},
};

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const MessageEntry> messageTable() {
  return kMessages;
}

int registerMessages() {
  if (!gTable.first()) return 0;
  for (const MessageEntry& m : kMessages)
    loc::Localize::addBuiltIn("en", m.key, m.en);
  return int(std::size(kMessages));
}

}  // namespace kxauth
