// The display's parameters and their reading from the C side.

#include <stdio.h>

#include "plat/ConfigParameter.h"
#include "plat/Point.h"
#include "plat/String.h"
#include "xif.h"

namespace xzel {
namespace {

plat::StringParameter randrParam("RandR", plat::LocKey("Xzel_param_randr"), "");
plat::ParsableParameter<plat::Point> dynamicResolutionMaxSize(
    "DynamicResolutionMaxSize", plat::LocKey("Xzel_param_dynamic_res_max_size"), "");
plat::IntParameter provideVisuals(
    "ProvideVisuals",
    "Bitmask specifying which visuals to provide.  If no visuals are specified then a sensible "
    "set of default visuals is provided.  No sanity-checks are made on the requested visuals "
    "versus the server's color depth.",
    0, true, nullptr, 0, 2147483647);
plat::BoolParameter useDamage("UseDamage", "Use the DAMAGE extension if available", false, true);
plat::BoolParameter workaroundXlibXkbBug(
    "WorkaroundXlibXkbBug",
    "Whether to work around a problem seen in some versions of Xlib, where it sometimes "
    "requests XKB KeySym updates without the corresponding KeyTypes.",
    true, true);

// The C side keeps the pointer for the life of a call.
plat::String randrText;

}  // namespace

// Referenced by start-up so that the parameters are linked in.
void linkParameters() {}

}  // namespace xzel

extern "C" const char* xzel_paramRandR(void) {
  try {
    // The copy outlives this function, so the returned pointer stays usable after the return; the
    // next call assigns the string again, and a pointer from an earlier call must not be used past
    // that.
    xzel::randrText = xzel::randrParam.getTypedValue();
    return xzel::randrText.str();
  } catch (...) {
    return "";
  }
}

// Returns 0 when the parameter is empty, 1 with both sides stored, and -1 with a message in err. w
// and h are written only for 1, so the caller's own values survive the other two results.
extern "C" int xzel_paramDynamicResolutionMaxSize(int* w, int* h, char* err, size_t errLen) {
  try {
    plat::String v = xzel::dynamicResolutionMaxSize.getTypedValue();
    if (!v.str()[0]) return 0;
    plat::Point p;
    // The parse comes first because p holds the parsed sides only once it has succeeded. Each side
    // must lie in 1..XZEL_MAX_SIDE, so a zero or negative side is an error, unlike an empty value.
    if (!plat::Point::tryParse(p, v.str()) || p.x < 1 || p.y < 1 || p.x > XZEL_MAX_SIDE ||
        p.y > XZEL_MAX_SIDE) {
      snprintf(err, errLen, "Invalid value for %s: %s", xzel::dynamicResolutionMaxSize.getName(),
               v.str());
      return -1;
    }
    *w = p.x;
    *h = p.y;
    return 1;
  } catch (...) {
    // No exception may unwind into the C caller, so a throw becomes the same -1 as a bad value.
    // The text leaves the value out, since v is out of scope here.
    snprintf(err, errLen, "Invalid value for DynamicResolutionMaxSize");
    return -1;
  }
}

extern "C" int xzel_paramProvideVisuals(void) {
  return xzel::provideVisuals.getTypedValue();
}

extern "C" int xzel_paramUseDamage(void) {
  return xzel::useDamage.getTypedValue() ? 1 : 0;
}

extern "C" int xzel_workaroundXlibXkbBug(void) {
  return xzel::workaroundXlibXkbBug.getTypedValue() ? 1 : 0;
}
