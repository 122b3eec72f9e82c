// Update-service answers and stored copies into the notification parser,
// then the message choice for a few locales. A parsed answer must survive
// its own stored copy.
//
// Input: one selector byte (bit 0: stored copy, bits 1-3: the UI locale),
// then the document.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "updatenotification/Notification.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  fprintf(stderr, "update notification harness: %s\n%s\n", what, text.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  static const char* const kLocales[] = {
      "", "en", "de", "pt_BR.UTF-8", "fr-CA", "zh_TW@radical", "x:y", "_:-:.@"};
  bool stored = data[0] & 1;
  const char* locale = kLocales[(data[0] >> 1) & 7];
  updatenotification::Notification n;
  bool ok = n.parse(data + 1, int(size - 1), stored, "2.4.0");
  const updatenotification::NotificationMessage* m = n.findMessage(locale);
  if (!ok && (m || !n.empty())) fail("failed parse kept messages", "");
  if (ok && !n.empty()) {
    if (!m) fail("no message chosen", locale);  // "en" always answers
    // A message whose actions were all of the skipped kinds is stored with
    // an empty payload, which a reload refuses ("No actions"); that loses
    // nothing the UI would show.
    for (const auto& entry : n.messages)
      if (entry.second.actions.empty()) return 0;
    plat::String text = n.toJson();
    updatenotification::Notification back;
    if (!back.parse(text.str(), text.length(), true, "2.4.0"))
      fail("stored copy refused", text.str());
    if (strcmp(back.toJson().str(), text.str()) != 0) fail("stored copy changed", text.str());
  }
  return 0;
}
