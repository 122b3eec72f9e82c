/*
 * Builds exception texts inside fixed arrays and turns failed assertions into a report that ends
 * in abort. The constructors empty both arrays first and then append through strCatSafe and
 * strCatFmtSafe, so every later step finds a terminated string to extend. For system errors
 * setError adds the type, the system's text and the number behind an operation text that must
 * already be in place. Assertion reports and warnings reach the log through function pointers
 * shared by the whole process.
 */
#include "plat/Exception.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/Backtrace.h"
#include "plat/String.h"
#include "plat/StringList.h"
#include "plat/utf8.h"

// The XSI strerror_r; <string.h> declares only the GNU form under _GNU_SOURCE.
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);

namespace plat {

namespace {

// Each report loads the pointer once into a local, so the null check and the call use the same
// function even when another thread swaps it in between.
std::atomic<AssertionLogFn> assertionLogger{nullptr};
std::atomic<AssertionFlushFn> assertionFlusher{nullptr};
// Set by the first report and never cleared: a report that asserts again
// must not recurse.
std::atomic<bool> reportRunning{false};

}  // namespace

// Only the first byte of each array is set; the rest stays uninitialised, so the texts may only be
// read up to their terminator.
Exception::Exception() noexcept {
  msg_[0] = '\0';
  type_[0] = '\0';
}

Exception::Exception(const char* text) noexcept : Exception() {
  setMessage(text);
}

Exception::Exception(FmtTag, const char* format, ...) noexcept : Exception() {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
}

Exception::~Exception() = default;

void Exception::appendf(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  appendVf(format, args);
  va_end(args);
}

void Exception::appendVf(const char* format, va_list args) noexcept {
  strCatFmtSafe(msg_, kMessageSize, format, args);
}

void Exception::appendDetailf(const char* format, ...) noexcept {
  strCatSafe(msg_, kMessageSize, ": ");
  va_list args;
  va_start(args, format);
  appendVf(format, args);
  va_end(args);
}

// A type "TimedOut" with the message "Timed out" gives "[TimedOut] Timed out". The output array is
// no larger than the message array, so the type prefix takes room from a long message.
void Exception::formatFull(char (&out)[kMessageSize], const Exception& e,
                           const char* fallback) noexcept {
  out[0] = '\0';
  if (e.type_[0]) {
    strCatSafe(out, kMessageSize, "[");
    strCatSafe(out, kMessageSize, e.type_);
    strCatSafe(out, kMessageSize, "] ");
  }
  strCatSafe(out, kMessageSize, e.msg_[0] ? e.msg_ : fallback);
}

void Exception::setMessage(const char* text) noexcept {
  msg_[0] = '\0';
  strCatSafe(msg_, kMessageSize, text);
}

void Exception::setMessageVf(const char* format, va_list args) noexcept {
  msg_[0] = '\0';
  strCatFmtSafe(msg_, kMessageSize, format, args);
}

void Exception::setType(const char* text) noexcept {
  type_[0] = '\0';
  strCatSafe(type_, kTypeSize, text);
}

void Exception::setTypef(const char* format, ...) noexcept {
  type_[0] = '\0';
  va_list args;
  va_start(args, format);
  strCatFmtSafe(type_, kTypeSize, format, args);
  va_end(args);
}

ExceptionFmt::ExceptionFmt(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
}

SystemException::SystemException(const char* operation, int err) noexcept : Exception(operation) {
  setError(err);
}

// Operation "open" and error 2 give the type "System-2" and the message "open: No such file or
// directory (2)". An empty operation text drops the ": ". The call appends, so a second call would
// add another text and number behind the first.
void SystemException::setError(int err) noexcept {
  err_ = err;
  setTypef("System-%d", err);
  if (msg_[0]) strCatSafe(msg_, kMessageSize, ": ");
  if (err != 0) {
    // Offset of the terminator, where the system's text begins. With a full message it is 255 and
    // a single byte is left, so strError yields no text and the branch below restores the
    // terminator.
    int used = strLen(msg_);
    // The system's text goes straight into the free tail of the message.
    if (!strError(err, msg_ + used, kMessageSize - used) || msg_[used] == '\0') {
      msg_[used] = '\0';
      strCatSafe(msg_, kMessageSize, "Unknown error");
    } else {
      utf8TrimIncomplete(msg_, kMessageSize);
    }
  } else {
    strCatSafe(msg_, kMessageSize, "Success");
  }
  strCatFmtSafe(msg_, kMessageSize, " (%d)", err);
}

SystemExceptionFmt::SystemExceptionFmt(const char* format, int err, ...) noexcept {
  va_list args;
  // The error number is the last named parameter, so the format's own arguments start after it.
  va_start(args, err);
  setMessageVf(format, args);
  va_end(args);
  setError(err);
}

StdlibException::StdlibException(const char* format, ...) noexcept {
  int err = errno;  // before formatting can change it
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setError(err);
}

ProtocolError::ProtocolError(const char* message, bool prefixed) noexcept {
  setType("ProtocolError");
  if (prefixed) strCatSafe(msg_, kMessageSize, "Protocol error: ");
  strCatSafe(msg_, kMessageSize, message);
}

TimedOut::TimedOut(const char* text) noexcept : Exception(text) {
  setType("TimedOut");
}

DynamicFnLoadFailed::DynamicFnLoadFailed(const char* library, const char* functions) noexcept {
  setType("DynamicFnLoadFailed");
  strCatFmtSafe(msg_, kMessageSize, "Function %s not found in %s library",
                functions ? functions : "", library ? library : "");
}

AssertionFail::AssertionFail(const char* expression, const char* file, int line) noexcept
    : expr_(expression), file_(file), line_(line) {
  setType("AssertionFail");
  strCatFmtSafe(msg_, kMessageSize, "Assertion '%s' failed at %s:%d", expression ? expression : "",
                file ? file : "", line);
}

// The exchange hands back the earlier function in one atomic step, so a caller can put it back
// later.
AssertionLogFn setAssertionLogger(AssertionLogFn fn) noexcept {
  return assertionLogger.exchange(fn);
}

AssertionFlushFn setAssertionFlusher(AssertionFlushFn fn) noexcept {
  return assertionFlusher.exchange(fn);
}

// Standard error comes first because it needs none of the logging code, which may be what failed.
// The flag covers the whole process: an assertion in another thread during the report also goes
// directly to abort.
void fatalAssertion(const AssertionFail& a) noexcept {
  if (reportRunning.exchange(true)) abort();
  fprintf(stderr, "%s\n", a.message());
  fflush(stderr);
  try {
    if (AssertionLogFn log = assertionLogger.load()) {
      log(a.message());
      StringList frames = os::getBacktrace();
      for (const String& frame : frames) {
        char line[Exception::kMessageSize] = "";
        strCatFmtSafe(line, sizeof(line), "stacktrace: %s", frame.str());
        log(line);
      }
    }
    // Runs even when no logger is set, and last, because abort runs no destructors or exit
    // handlers that could still write out buffered lines.
    if (AssertionFlushFn flush = assertionFlusher.load()) flush();
  } catch (...) {
    // Whatever fails while reporting, the process still stops.
  }
  abort();
}

void reportWarning(const Exception& e) noexcept {
  try {
    if (AssertionLogFn log = assertionLogger.load()) {
      // "Warning: " takes 9 characters, so a full message of 255 makes 264 plus the terminator,
      // which fits into the 272 bytes.
      char line[Exception::kMessageSize + 16] = "";
      strCatFmtSafe(line, sizeof(line), "Warning: %s", e.message());
      log(line);
    }
  } catch (...) {
    // A warning must never turn into a failure of its own.
  }
}

// The XSI call returns nonzero for an unknown number and for a buffer that is too small; the
// buffer is emptied then, so a partial text is never taken for the whole.
bool strError(int err, char* buf, int size) noexcept {
  if (!buf || size <= 0) return false;
  if (__xpg_strerror_r(err, buf, size) != 0) {
    buf[0] = '\0';
    return false;
  }
  buf[size - 1] = '\0';
  return true;
}

// Returns the exception instead of throwing it, so that checkSysResult can call va_end before its
// throw. The error number arrives as a parameter because formatting may change errno.
SystemException sysResultException(int err, const char* format, va_list args) noexcept {
  char op[Exception::kMessageSize] = "";
  strCatFmtSafe(op, sizeof(op), format, args);
  return SystemException(op, err);
}

}  // namespace plat
