#pragma once

// What the agent reads of RandR: whether it is usable (1.2 or later), the
// monitors (CRTCs that drive outputs) and finding one by number or name.

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "rfb/Rect.h"

namespace agentx11 {

// Worked out once per process; the first call with log set logs the
// answer.
bool randrUsable(Display* dpy, bool log);

// The rectangles of the CRTCs that have outputs, in resource order.
// Raises plat::Exception when the X server's answer cannot be read.
std::vector<rfb::Rect> monitorRects(Display* dpy, Window root);

// A text that is all digits is the n-th monitor (from 1); any other names
// an output (case ignored). Raises "Monitor named '%s' not found".
rfb::Rect findMonitor(Display* dpy, Window root, const std::string& text);

}  // namespace agentx11
