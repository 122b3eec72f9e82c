/*
 * Answers questions about the display through RandR: whether its version will do, where the
 * monitors are, and which one a text names. A monitor here is a CRTC that drives at least one
 * output. The two lookups read the resources anew at each call, while the version is asked for
 * once per process.
 */
#include "Randr.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "tx/ErrorCatcher.h"
#include "tx/XExtensions.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("Randr");

enum class Answer { kUsable, kOld, kMissing };

struct Resources {
  XRRScreenResources* res;
  explicit Resources(XRRScreenResources* r) : res(r) {}
  ~Resources() {
    if (res) tx::XRRFreeScreenResources(res);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
};

// With these deleters a return or a throw from inside the loops below still frees what Xlib
// allocated.
struct CrtcDeleter {
  void operator()(XRRCrtcInfo* c) const { tx::XRRFreeCrtcInfo(c); }
};
struct OutputDeleter {
  void operator()(XRROutputInfo* o) const { tx::XRRFreeOutputInfo(o); }
};

// Keeps coordinates within signed 16 bits, as in the X protocol. A CRTC at x 32000 and 1920 wide
// ends at 32767, not 33920.
int clamp16(int v) {
  return std::clamp(v, -32768, 32767);
}

rfb::Rect rectOf(const XRRCrtcInfo* c) {
  return rfb::Rect(clamp16(c->x), clamp16(c->y), clamp16(c->x + int(c->width)),
                   clamp16(c->y + int(c->height)));
}

// An empty text is no number. The cast matters because isdigit is undefined for negative char
// values.
bool allDigits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit((unsigned char)c); });
}

}  // namespace

// The first caller's display decides the answer for the whole process; a later call with another
// display gets the same one. Logging has its own flag, so a first call with log false does not use
// up the message.
bool randrUsable(Display* dpy, bool log) {
  static std::once_flag once;
  static Answer answer = Answer::kMissing;
  static int major = 0, minor = 0;
  static bool logged = false;
  std::call_once(once, [dpy] {
    int eventBase, errorBase;
    if (!tx::XRRQueryExtension(dpy, &eventBase, &errorBase) ||
        !tx::XRRQueryVersion(dpy, &major, &minor)) {
      answer = Answer::kMissing;
      return;
    }
    // Version 1.1 is kOld; 1.2 and 2.0 are kUsable.
    answer = (major > 1 || (major == 1 && minor >= 2)) ? Answer::kUsable : Answer::kOld;
  });
  if (log && !logged) {
    logged = true;
    if (answer != Answer::kMissing)
      vlog.status("XRandr extension present - version %d.%d", major, minor);
    if (answer == Answer::kOld)
      vlog.error("XRandr version 1.2 or greater is required - display mode setting disabled");
    if (answer == Answer::kMissing)
      vlog.error("XRandr disabled / not present - display mode setting disabled");
  }
  return answer == Answer::kUsable;
}

std::vector<rfb::Rect> monitorRects(Display* dpy, Window root) {
  tx::ErrorCatcher catcher(dpy, 100);
  Resources r(tx::XRRGetScreenResources(dpy, root));
  if (!r.res) throw plat::Exception("XRRGetScreenResources failed");
  std::vector<rfb::Rect> rects;
  for (int i = 0; i < r.res->ncrtc; i++) {
    std::unique_ptr<XRRCrtcInfo, CrtcDeleter> c(tx::XRRGetCrtcInfo(dpy, r.res, r.res->crtcs[i]));
    // One unreadable CRTC fails the whole list, whereas findMonitor passes over it.
    if (!c) throw plat::Exception("XRRGetCrtcInfo failed");
    if (c->noutput > 0) rects.push_back(rectOf(c.get()));
  }
  catcher.check("monitorRects");
  return rects;
}

rfb::Rect findMonitor(Display* dpy, Window root, const std::string& text) {
  tx::ErrorCatcher catcher(dpy, 100);
  Resources r(tx::XRRGetScreenResources(dpy, root));
  if (r.res) {
    const bool byNumber = allDigits(text);
    // Nine digits fit a long of 32 bits. A longer number becomes -1, which no count reaches, so
    // the search ends in the exception; "0" ends there too, as counting starts at 1.
    const long wanted = byNumber && text.size() < 10 ? std::stol(text) : -1;
    long n = 0;
    for (int i = 0; i < r.res->ncrtc; i++) {
      std::unique_ptr<XRRCrtcInfo, CrtcDeleter> c(tx::XRRGetCrtcInfo(dpy, r.res, r.res->crtcs[i]));
      if (!c || c->noutput <= 0) continue;
      // Only CRTCs with outputs are counted: if the second of three has none, "2" finds the third.
      n++;
      if (byNumber) {
        if (n == wanted) return rectOf(c.get());
        // A text of digits is only ever a position and is not compared with output names.
        continue;
      }
      // Outputs that mirror each other share a CRTC, so the name of either finds the same
      // rectangle.
      for (int o = 0; o < c->noutput; o++) {
        std::unique_ptr<XRROutputInfo, OutputDeleter> out(
            tx::XRRGetOutputInfo(dpy, r.res, c->outputs[o]));
        if (out && out->name && strcasecmp(out->name, text.c_str()) == 0) return rectOf(c.get());
      }
    }
  }
  throw plat::Exception(plat::kFmt, "Monitor named '%s' not found", text.c_str());
}

}  // namespace agentx11
