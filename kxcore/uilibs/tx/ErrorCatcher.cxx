#include "tx/ErrorCatcher.h"

#include <stdio.h>

#include "plat/LogSrc.h"

namespace tx {

static plat::LogSrc vlog("ErrorCatcher");
static ErrorCatcher* innermost = nullptr;

XErrorException::XErrorException(Display* dpy, int code, const char* context) noexcept
    : code_(code) {
  setType("XError");
  char text[128] = "";
  XGetErrorText(dpy, code, text, sizeof(text));
  char buf[kMessageSize];
  snprintf(buf, sizeof(buf), "%s: %s (%d)", context ? context : "", text, code);
  setMessage(buf);
}

ErrorCatcher::ErrorCatcher(Display* dpy, int level, bool syncOnExit)
    : dpy_(dpy), outer_(innermost), level_(level), syncOnExit_(syncOnExit) {
  // Errors of requests sent before belong to whoever sent them.
  if (NextRequest(dpy_) - 1 != LastKnownRequestProcessed(dpy_)) XSync(dpy_, False);
  innermost = this;
  previous_ = XSetErrorHandler(handler);
}

ErrorCatcher::~ErrorCatcher() {
  PLAT_ASSERT(innermost == this);
  if (syncOnExit_ && NextRequest(dpy_) - 1 != LastKnownRequestProcessed(dpy_)) XSync(dpy_, False);
  XSetErrorHandler(previous_);
  innermost = outer_;
}

void ErrorCatcher::check(const char* context) {
  XSync(dpy_, False);
  if (lastError_) {
    int code = lastError_;
    lastError_ = 0;
    throw XErrorException(dpy_, code, context);
  }
}

int ErrorCatcher::handler(Display* dpy, XErrorEvent* ev) {
  if (!innermost) return 0;
  innermost->lastError_ = ev->error_code;
  if (vlog.admits(innermost->level_))
    vlog.writef(innermost->level_, "%s", XErrorException(dpy, ev->error_code, "X Error").str());
  return 0;
}

}  // namespace tx
