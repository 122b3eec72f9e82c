/*
 * Formats an object's debug line into a fixed stack buffer and hands it to the log source, but
 * only once both the object's own level and the source's level admit it, so a refused line costs
 * no formatting.
 */
#include "rtp/DebugLog.h"

#include <stdarg.h>
#include <stdio.h>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace rtp {

namespace {

plat::LogSrc debugSrc("RtpDebug");
plat::IntParameter rtpLoggingParam("_RtpLogging", "", 0, false, nullptr, 0, 2);

// Drops the bytes of a character cut off at the end of a full buffer.
void cutToCharacter(char* text, size_t length) {
  size_t end = length;
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) end--;
  if (end == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[end - 1]);
  if (lead < 0x80) return;
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A three-byte lead at index 253 of 255 bytes has only two bytes left, so the text ends there; a
  // complete last character stays.
  if (length - (end - 1) < need) text[end - 1] = '\0';
}

}  // namespace

plat::IntParameter& rtpLoggingParameter() { return rtpLoggingParam; }

int rtpLogging() { return rtpLoggingParam.getValue(); }

void debugLog(const int* object, int level, const char* format, ...) {
  if (*object < level || !debugSrc.admits(100)) return;
  char text[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) >= sizeof(text)) cutToCharacter(text, sizeof(text) - 1);
  debugSrc.writef(100, "[%p] %s", static_cast<const void*>(object), text);
}

}  // namespace rtp
