#include "tx/XExtensions.h"

#include "plat/DynFn.h"
#include "tx/impl/BoundQuery.h"

namespace tx {

namespace {

const char kDamage[] = "Xdamage[1]";
const char kFixes[] = "Xfixes[3,2,1]";
const char kRandr[] = "Xrandr[2]";

using VersionFn = Status(Display*, int*, int*);

// One binding per function, made on first use (a function-local static is
// initialised once, thread-safely) and released at exit.
#define TX_BINDING(lib, name, type)                            \
  const plat::DynFnBinding<type>& name##Binding() {            \
    static const plat::DynFnBinding<type> binding(lib, #name); \
    return binding;                                            \
  }

TX_BINDING(kDamage, XDamageQueryExtension, impl::QueryExtensionFn)
TX_BINDING(kDamage, XDamageQueryVersion, VersionFn)
TX_BINDING(kDamage, XDamageCreate, Damage(Display*, Drawable, int))
TX_BINDING(kDamage, XDamageDestroy, void(Display*, Damage))
TX_BINDING(kDamage, XDamageSubtract, void(Display*, Damage, XserverRegion, XserverRegion))
TX_BINDING(kFixes, XFixesQueryExtension, impl::QueryExtensionFn)
TX_BINDING(kFixes, XFixesQueryVersion, VersionFn)
TX_BINDING(kFixes, XFixesSelectSelectionInput, void(Display*, Window, Atom, unsigned long))
TX_BINDING(kFixes, XFixesSelectCursorInput, void(Display*, Window, unsigned long))
TX_BINDING(kFixes, XFixesGetCursorImage, void*(Display*))
TX_BINDING(kFixes, XFixesCreateRegion, XserverRegion(Display*, XRectangle*, int))
TX_BINDING(kFixes, XFixesDestroyRegion, void(Display*, XserverRegion))
TX_BINDING(kFixes, XFixesFetchRegionAndBounds,
           XRectangle*(Display*, XserverRegion, int*, XRectangle*))
TX_BINDING(kRandr, XRRQueryExtension, impl::QueryExtensionFn)
TX_BINDING(kRandr, XRRQueryVersion, VersionFn)
TX_BINDING(kRandr, XRRGetScreenResources, XRRScreenResources*(Display*, Window))
TX_BINDING(kRandr, XRRFreeScreenResources, void(XRRScreenResources*))
TX_BINDING(kRandr, XRRGetCrtcInfo, XRRCrtcInfo*(Display*, XRRScreenResources*, RRCrtc))
TX_BINDING(kRandr, XRRFreeCrtcInfo, void(XRRCrtcInfo*))
TX_BINDING(kRandr, XRRGetOutputInfo, XRROutputInfo*(Display*, XRRScreenResources*, RROutput))
TX_BINDING(kRandr, XRRFreeOutputInfo, void(XRROutputInfo*))
TX_BINDING(kRandr, XRRAllocModeInfo, XRRModeInfo*(const char*, int))
TX_BINDING(kRandr, XRRFreeModeInfo, void(XRRModeInfo*))
TX_BINDING(kRandr, XRRCreateMode, RRMode(Display*, Window, XRRModeInfo*))
TX_BINDING(kRandr, XRRDestroyMode, void(Display*, RRMode))
TX_BINDING(kRandr, XRRAddOutputMode, void(Display*, RROutput, RRMode))
TX_BINDING(kRandr, XRRDeleteOutputMode, void(Display*, RROutput, RRMode))
TX_BINDING(kRandr, XRRSetCrtcConfig,
           Status(Display*, XRRScreenResources*, RRCrtc, Time, int, int, RRMode, Rotation,
                  RROutput*, int))
TX_BINDING(kRandr, XRRSetScreenSize, void(Display*, Window, int, int, int, int))
TX_BINDING(kRandr, XRRGetScreenSizeRange, Status(Display*, Window, int*, int*, int*, int*))

#undef TX_BINDING

}  // namespace

bool XDamageQueryExtension(Display* dpy, int* eventBase, int* errorBase) {
  return impl::boundQuery(
      XDamageQueryExtensionBinding(),
      {&XDamageQueryVersionBinding().binding(), &XDamageCreateBinding().binding(),
       &XDamageDestroyBinding().binding(), &XDamageSubtractBinding().binding()},
      dpy, eventBase, errorBase);
}

Status XDamageQueryVersion(Display* dpy, int* major, int* minor) {
  return XDamageQueryVersionBinding().require()(dpy, major, minor);
}

Damage XDamageCreate(Display* dpy, Drawable drawable, int level) {
  return XDamageCreateBinding().require()(dpy, drawable, level);
}

void XDamageDestroy(Display* dpy, Damage damage) {
  XDamageDestroyBinding().require()(dpy, damage);
}

void XDamageSubtract(Display* dpy, Damage damage, XserverRegion repair, XserverRegion parts) {
  XDamageSubtractBinding().require()(dpy, damage, repair, parts);
}

bool XFixesQueryExtension(Display* dpy, int* eventBase, int* errorBase) {
  return impl::boundQuery(
      XFixesQueryExtensionBinding(),
      {&XFixesQueryVersionBinding().binding(), &XFixesSelectSelectionInputBinding().binding(),
       &XFixesSelectCursorInputBinding().binding(), &XFixesGetCursorImageBinding().binding()},
      dpy, eventBase, errorBase);
}

Status XFixesQueryVersion(Display* dpy, int* major, int* minor) {
  return XFixesQueryVersionBinding().require()(dpy, major, minor);
}

void XFixesSelectSelectionInput(Display* dpy, Window window, Atom selection, unsigned long mask) {
  XFixesSelectSelectionInputBinding().require()(dpy, window, selection, mask);
}

void XFixesSelectCursorInput(Display* dpy, Window window, unsigned long mask) {
  XFixesSelectCursorInputBinding().require()(dpy, window, mask);
}

void* XFixesGetCursorImage(Display* dpy) {
  return XFixesGetCursorImageBinding().require()(dpy);
}

XserverRegion XFixesCreateRegion(Display* dpy, XRectangle* rectangles, int count) {
  return XFixesCreateRegionBinding().require()(dpy, rectangles, count);
}

void XFixesDestroyRegion(Display* dpy, XserverRegion region) {
  XFixesDestroyRegionBinding().require()(dpy, region);
}

XRectangle* XFixesFetchRegionAndBounds(Display* dpy, XserverRegion region, int* count,
                                       XRectangle* bounds) {
  return XFixesFetchRegionAndBoundsBinding().require()(dpy, region, count, bounds);
}

bool XRRQueryExtension(Display* dpy, int* eventBase, int* errorBase) {
  return impl::boundQuery(
      XRRQueryExtensionBinding(),
      {&XRRQueryVersionBinding().binding(), &XRRGetScreenResourcesBinding().binding(),
       &XRRFreeScreenResourcesBinding().binding(), &XRRGetCrtcInfoBinding().binding(),
       &XRRFreeCrtcInfoBinding().binding(), &XRRGetOutputInfoBinding().binding(),
       &XRRFreeOutputInfoBinding().binding(), &XRRAllocModeInfoBinding().binding(),
       &XRRFreeModeInfoBinding().binding(), &XRRCreateModeBinding().binding(),
       &XRRDestroyModeBinding().binding(), &XRRAddOutputModeBinding().binding(),
       &XRRDeleteOutputModeBinding().binding(), &XRRSetCrtcConfigBinding().binding(),
       &XRRSetScreenSizeBinding().binding(), &XRRGetScreenSizeRangeBinding().binding()},
      dpy, eventBase, errorBase);
}

Status XRRQueryVersion(Display* dpy, int* major, int* minor) {
  return XRRQueryVersionBinding().require()(dpy, major, minor);
}

XRRScreenResources* XRRGetScreenResources(Display* dpy, Window window) {
  return XRRGetScreenResourcesBinding().require()(dpy, window);
}

void XRRFreeScreenResources(XRRScreenResources* resources) {
  XRRFreeScreenResourcesBinding().require()(resources);
}

XRRCrtcInfo* XRRGetCrtcInfo(Display* dpy, XRRScreenResources* resources, RRCrtc crtc) {
  return XRRGetCrtcInfoBinding().require()(dpy, resources, crtc);
}

void XRRFreeCrtcInfo(XRRCrtcInfo* info) {
  XRRFreeCrtcInfoBinding().require()(info);
}

XRROutputInfo* XRRGetOutputInfo(Display* dpy, XRRScreenResources* resources, RROutput output) {
  return XRRGetOutputInfoBinding().require()(dpy, resources, output);
}

void XRRFreeOutputInfo(XRROutputInfo* info) {
  XRRFreeOutputInfoBinding().require()(info);
}

XRRModeInfo* XRRAllocModeInfo(const char* name, int nameLength) {
  return XRRAllocModeInfoBinding().require()(name, nameLength);
}

void XRRFreeModeInfo(XRRModeInfo* mode) {
  XRRFreeModeInfoBinding().require()(mode);
}

RRMode XRRCreateMode(Display* dpy, Window window, XRRModeInfo* mode) {
  return XRRCreateModeBinding().require()(dpy, window, mode);
}

void XRRDestroyMode(Display* dpy, RRMode mode) {
  XRRDestroyModeBinding().require()(dpy, mode);
}

void XRRAddOutputMode(Display* dpy, RROutput output, RRMode mode) {
  XRRAddOutputModeBinding().require()(dpy, output, mode);
}

void XRRDeleteOutputMode(Display* dpy, RROutput output, RRMode mode) {
  XRRDeleteOutputModeBinding().require()(dpy, output, mode);
}

Status XRRSetCrtcConfig(Display* dpy, XRRScreenResources* resources, RRCrtc crtc, Time timestamp,
                        int x, int y, RRMode mode, Rotation rotation, RROutput* outputs,
                        int noutputs) {
  return XRRSetCrtcConfigBinding().require()(dpy, resources, crtc, timestamp, x, y, mode, rotation,
                                             outputs, noutputs);
}

void XRRSetScreenSize(Display* dpy, Window window, int width, int height, int mmWidth,
                      int mmHeight) {
  XRRSetScreenSizeBinding().require()(dpy, window, width, height, mmWidth, mmHeight);
}

Status XRRGetScreenSizeRange(Display* dpy, Window window, int* minWidth, int* minHeight,
                             int* maxWidth, int* maxHeight) {
  return XRRGetScreenSizeRangeBinding().require()(dpy, window, minWidth, minHeight, maxWidth,
                                                  maxHeight);
}

}  // namespace tx
