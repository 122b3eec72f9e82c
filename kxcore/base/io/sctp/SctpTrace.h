#pragma once

// The trace lines of the transport ("_SctpLogging", on the log source
// "SctpDebug"). Each part formats its lines here, and only those up to its
// level; where a line goes is the part's own: the streams hand theirs to
// their association, the association and the listener write them indented,
// so that a listener's lines and those of the association it makes nest.

#include <cstdarg>

namespace plat {
class LogSrc;
}

namespace io {

class SctpTraceSource {
 public:
  // One line, already formatted.
  virtual void trace(int level, const char* line) = 0;

 protected:
  // level: lines up to it are formatted.
  explicit SctpTraceSource(int level) : traceLevel_(level) {}
  ~SctpTraceSource() = default;

  // Called through SCTP_TRACEF, which skips the call for a level that is off.
  void tracef(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vtracef(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  // Whether a line of this level is to be formatted at all; never above
  // traceLevel_.
  virtual bool tracing(int level) const { return level <= traceLevel_; }

  int traceLevel_;
};

// A trace line, in a member of a SctpTraceSource. The level is looked at
// before the call: most lines are off, many are on every packet's path,
// and even a call that returns at once, its arguments taken, cost that
// path about 1%.
#define SCTP_TRACEF(level, ...)                               \
  do {                                                        \
    if ((level) <= traceLevel_) tracef((level), __VA_ARGS__); \
  } while (0)

// Where the association's and the listener's lines go.
plat::LogSrc& sctpTraceLog();
// Writes one line for owner on sctpTraceLog(), indented by indent: a line
// that starts with '<' closes a level before it is written, one whose
// second character is '>' opens one after.
void writeNestedTrace(const void* owner, int& indent, const char* line);

}  // namespace io
