#pragma once

#include <cerrno>
#include <cstdarg>
#include <exception>

namespace plat {

// Marker selecting the printf-style constructors, so a plain text that holds
// '%' is never formatted by accident: Exception(plat::kFmt, "bad %d", n).
struct FmtTag {};
inline constexpr FmtTag kFmt{};

// Base of every exception: a fixed-size value (message and type text) that
// is built without allocating and never throws while being built. It is a
// std::exception whose what() is the message, so that any handler of
// standard exceptions (and gtest) shows the text.
class Exception : public std::exception {
 public:
  static constexpr int kMessageSize = 256;
  static constexpr int kTypeSize = 64;

  Exception() noexcept;
  explicit Exception(const char* text) noexcept;
  Exception(FmtTag, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
  ~Exception() override;

  const char* what() const noexcept override { return msg_; }

  const char* message() const noexcept { return msg_; }
  const char* str() const noexcept { return msg_; }
  // Empty for an untyped exception.
  const char* type() const noexcept { return type_; }

  void appendf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
  void appendVf(const char* format, va_list args) noexcept;
  // Appends ": " and the detail.
  void appendDetailf(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

  // "[type] message", or the message alone when untyped; the fallback stands
  // in for an empty message.
  static void formatFull(char (&out)[kMessageSize], const Exception& e,
                         const char* fallback = nullptr) noexcept;

 protected:
  void setMessage(const char* text) noexcept;
  void setMessageVf(const char* format, va_list args) noexcept;
  void setType(const char* text) noexcept;
  void setTypef(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

  char msg_[kMessageSize];
  char type_[kTypeSize];
};

class ExceptionFmt : public Exception {
 public:
  explicit ExceptionFmt(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// A failed system call: "op: system text (N)", type "System-N".
class SystemException : public Exception {
 public:
  SystemException(const char* operation, int err) noexcept;
  // Stores the number and completes the type and the message.
  void setError(int err) noexcept;
  int errorNumber() const noexcept { return err_; }

 protected:
  // For derived classes that fill the operation text first.
  SystemException() noexcept = default;

 private:
  int err_ = 0;
};

class SystemExceptionFmt : public SystemException {
 public:
  // Argument order: format, error number, then the format's arguments.
  SystemExceptionFmt(const char* format, int err, ...) noexcept
      __attribute__((format(printf, 2, 4)));
};

// Takes the error number from errno as it stands when constructed.
class StdlibException : public SystemException {
 public:
  explicit StdlibException(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
};

class ProtocolError : public Exception {
 public:
  // A null message leaves only the prefix, for the caller to appendf to.
  explicit ProtocolError(const char* message = nullptr, bool prefixed = true) noexcept;
};

class TimedOut : public Exception {
 public:
  explicit TimedOut(const char* text = "Timed out") noexcept;
};

// Raised for malformed UTF-8 (see plat/utf8.h for the debugging switch).
class BadUtf8 : public Exception {
 public:
  explicit BadUtf8(const char* text) noexcept;
  BadUtf8(FmtTag, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
};

class DynamicFnLoadFailed : public Exception {
 public:
  DynamicFnLoadFailed(const char* library, const char* functions) noexcept;
};

// A violated invariant. The texts are borrowed: they must be static
// (a string literal and __FILE__).
class AssertionFail : public Exception {
 public:
  AssertionFail(const char* expression, const char* file, int line) noexcept;
  const char* expression() const noexcept { return expr_; }
  const char* file() const noexcept { return file_; }
  int line() const noexcept { return line_; }

 private:
  const char* expr_;  // not owned; static
  const char* file_;  // not owned; static
  int line_;
};

// Reports the assertion once (standard error, the log, the call stack) and
// aborts. A second assertion raised while reporting aborts silently.
[[noreturn]] void fatalAssertion(const AssertionFail& a) noexcept;

// Logs "Warning: %s" with the message; never lets an exception escape.
void reportWarning(const Exception& e) noexcept;

// The system's text for err (XSI strerror_r), always NUL-terminated; false
// and an empty array when the system knows nothing.
bool strError(int err, char* buf, int size) noexcept;

// Returns result when it is 0 or more, else throws SystemException with the
// formatted operation text and errno.
SystemException sysResultException(int err, const char* format, va_list args) noexcept;
template <typename T>
T checkSysResult(T result, const char* format, ...) __attribute__((format(printf, 2, 3)));
template <typename T>
T checkSysResult(T result, const char* format, ...) {
  if (result >= 0) return result;
  int err = errno;
  va_list args;
  va_start(args, format);
  SystemException e = sysResultException(err, format, args);
  va_end(args);
  throw e;
}

// Seams through which the logging code takes the assertion reports: each
// line is to be logged at level 0 on the source "Assertion". Null until the
// logging code installs them; without them reports go to standard error only.
using AssertionLogFn = void (*)(const char* line);
using AssertionFlushFn = void (*)();
// Each returns the function it replaces.
AssertionLogFn setAssertionLogger(AssertionLogFn fn) noexcept;
AssertionFlushFn setAssertionFlusher(AssertionFlushFn fn) noexcept;

}  // namespace plat

// Invariant of our own code: stops the process when violated.
#define PLAT_ASSERT(expr)                                                                  \
  do {                                                                                     \
    if (!(expr)) ::plat::fatalAssertion(::plat::AssertionFail(#expr, __FILE__, __LINE__)); \
  } while (0)

// Same, with a printf-style detail appended (": detail").
#define PLAT_ASSERT_DETAIL(expr, ...)                                     \
  do {                                                                    \
    if (!(expr)) {                                                        \
      ::plat::AssertionFail plat_assert_fail_(#expr, __FILE__, __LINE__); \
      plat_assert_fail_.appendDetailf(__VA_ARGS__);                       \
      ::plat::fatalAssertion(plat_assert_fail_);                          \
    }                                                                     \
  } while (0)

// Invariant whose violation the caller can survive: raised as an ordinary
// exception.
#define PLAT_ASSERT_RAISE(expr)                                          \
  do {                                                                   \
    if (!(expr)) throw ::plat::AssertionFail(#expr, __FILE__, __LINE__); \
  } while (0)
