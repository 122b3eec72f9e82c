#include "io/sctp/SctpTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc debugLog("SctpDebug");

}  // namespace

void SctpTraceSource::tracef(int level, const char* format, ...) {
  // Most lines are off: those return before their arguments are taken.
  if (level > traceLevel_) return;
  va_list args;
  va_start(args, format);
  vtracef(level, format, args);
  va_end(args);
}

void SctpTraceSource::vtracef(int level, const char* format, va_list args) {
  if (!tracing(level)) return;
  char line[256];
  vsnprintf(line, sizeof line, format, args);
  trace(level, line);
}

plat::LogSrc& sctpTraceLog() {
  return debugLog;
}

void writeNestedTrace(const void* owner, int& indent, const char* line) {
  if (line[0] == '<') indent = std::max(0, indent - 3);
  char buf[256];
  const int pad = std::min(indent, 200);
  memset(buf, ' ', size_t(pad));
  snprintf(buf + pad, sizeof buf - size_t(pad), "%s", line);
  debugLog.writef(100, "[%p] %s", owner, buf);
  if (line[0] && line[1] == '>') indent += 3;
}

}  // namespace io
