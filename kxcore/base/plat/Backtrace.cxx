#include "plat/Backtrace.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "plat/DString.h"

namespace os {

namespace {

// Index of the first frame after the collector's own. Frame 0 is normally
// the collector; a sanitizer's interceptor of backtrace() adds one in front.
int firstCallerFrame(void* const* frames, int n) {
  for (int i = 0; i < n && i < 3; i++) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_saddr == reinterpret_cast<void*>(&getBacktrace))
      return i + 1;
  }
  return 1;
}

}  // namespace

plat::StringList getBacktrace() {
  plat::StringList lines;
  try {
    void* frames[62];
    int n = backtrace(frames, 62);
    std::unique_ptr<char*, decltype(&free)> symbols(backtrace_symbols(frames, n), &free);
    if (!symbols) return lines;
    int first = firstCallerFrame(frames, n);
    for (int i = first; i < n; i++) {
      const char* symbol = symbols.get()[i];
      plat::DString line(plat::kFmt, "%2d %s", i - first + 1, symbol ? symbol : "");
      lines.addOwned(line.release());
    }
  } catch (...) {
    // Used on the way to abort(): a partial stack is better than none.
  }
  return lines;
}

}  // namespace os
