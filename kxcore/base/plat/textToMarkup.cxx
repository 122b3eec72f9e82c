/*
 * Repairs the text into an owned copy, then copies it out in runs of ordinary bytes broken by
 * entities.
 */
#include "plat/textToMarkup.h"

#include <memory>

#include "plat/utf8.h"

namespace plat {

void textToMarkup(DString& out, const char* text) {
  if (!text) return;
  std::unique_ptr<char[]> repaired(utf8Repair(text));
  const char* run = repaired.get();
  for (const char* p = run;; p++) {
    const char* entity = nullptr;
    switch (*p) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '\0':
        break;
      default:
        continue;
    }
    // For \"a<b\" this appends \"a\" ahead of the entity; at the NUL it flushes the last run,
    // \"b\", before the return.
    if (p > run) out.append(run, int(p - run));
    if (!entity) return;
    out.append(entity);
    run = p + 1;
  }
}

}  // namespace plat
