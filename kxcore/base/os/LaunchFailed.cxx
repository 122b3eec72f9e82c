/*
 * Builds the two launch exceptions: one formats its message printf-style, the other takes finished
 * text, and each sets its type name.
 */
#include "os/LaunchFailed.h"

#include <stdarg.h>

namespace os {

LaunchFailed::LaunchFailed(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("LaunchFailed");
}

ElevateCancelled::ElevateCancelled(const char* text) noexcept : plat::Exception(text) {
  setType("ElevateCancelled");
}

}  // namespace os
