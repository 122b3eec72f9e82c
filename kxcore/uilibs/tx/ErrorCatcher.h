#pragma once

// Catching X protocol errors instead of letting Xlib's default handler end
// the process. Catchers nest; an error goes to the innermost one.

#include <X11/Xlib.h>

#include "plat/Exception.h"

namespace tx {

// "context: server text (code)", type "XError".
class XErrorException : public plat::Exception {
 public:
  XErrorException(Display* dpy, int code, const char* context) noexcept;
  int code() const noexcept { return code_; }

 private:
  int code_;
};

class ErrorCatcher {
 public:
  // level: the log level of caught errors.
  explicit ErrorCatcher(Display* dpy, int level = 0, bool syncOnExit = true);
  // Must be destroyed innermost first.
  ~ErrorCatcher();
  ErrorCatcher(const ErrorCatcher&) = delete;
  ErrorCatcher& operator=(const ErrorCatcher&) = delete;

  // Syncs, then raises XErrorException when an error was caught.
  void check(const char* context);
  // The last caught error code, 0 when none.
  int lastError() const { return lastError_; }

 private:
  static int handler(Display* dpy, XErrorEvent* ev);

  Display* dpy_;
  ErrorCatcher* outer_;
  int (*previous_)(Display*, XErrorEvent*);
  int level_;
  int lastError_ = 0;
  bool syncOnExit_;
};

}  // namespace tx
