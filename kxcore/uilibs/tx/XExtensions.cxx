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
  return impl::boundQuery(XRRQueryExtensionBinding(), {&XRRQueryVersionBinding().binding()}, dpy,
                          eventBase, errorBase);
}

Status XRRQueryVersion(Display* dpy, int* major, int* minor) {
  return XRRQueryVersionBinding().require()(dpy, major, minor);
}

}  // namespace tx
