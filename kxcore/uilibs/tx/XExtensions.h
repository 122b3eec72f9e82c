#pragma once

// The optional X extension libraries (libXdamage, libXfixes, libXrandr),
// bound at run time so that an agent runs where one is missing. Each
// function is bound on first use and kept until exit. The query functions
// never raise: they answer false when the library or one of the functions
// the extension needs is missing. The others raise
// plat::DynamicFnLoadFailed when their function is missing.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tx {

using Damage = XID;
using XserverRegion = XID;

bool XDamageQueryExtension(Display* dpy, int* eventBase, int* errorBase);
Status XDamageQueryVersion(Display* dpy, int* major, int* minor);
Damage XDamageCreate(Display* dpy, Drawable drawable, int level);
void XDamageDestroy(Display* dpy, Damage damage);
void XDamageSubtract(Display* dpy, Damage damage, XserverRegion repair, XserverRegion parts);

bool XFixesQueryExtension(Display* dpy, int* eventBase, int* errorBase);
Status XFixesQueryVersion(Display* dpy, int* major, int* minor);
void XFixesSelectSelectionInput(Display* dpy, Window window, Atom selection, unsigned long mask);
void XFixesSelectCursorInput(Display* dpy, Window window, unsigned long mask);
// The library's XFixesCursorImage, to be freed with XFree.
void* XFixesGetCursorImage(Display* dpy);
XserverRegion XFixesCreateRegion(Display* dpy, XRectangle* rectangles, int count);
void XFixesDestroyRegion(Display* dpy, XserverRegion region);
// The rectangles, to be freed with XFree; count and bounds are the X
// server's word.
XRectangle* XFixesFetchRegionAndBounds(Display* dpy, XserverRegion region, int* count,
                                       XRectangle* bounds);

bool XRRQueryExtension(Display* dpy, int* eventBase, int* errorBase);
Status XRRQueryVersion(Display* dpy, int* major, int* minor);
// RandR 1.2 screen resources, outputs, CRTCs and modes; the library's
// records, freed with the matching XRRFree* function.
XRRScreenResources* XRRGetScreenResources(Display* dpy, Window window);
void XRRFreeScreenResources(XRRScreenResources* resources);
XRRCrtcInfo* XRRGetCrtcInfo(Display* dpy, XRRScreenResources* resources, RRCrtc crtc);
void XRRFreeCrtcInfo(XRRCrtcInfo* info);
XRROutputInfo* XRRGetOutputInfo(Display* dpy, XRRScreenResources* resources, RROutput output);
void XRRFreeOutputInfo(XRROutputInfo* info);
XRRModeInfo* XRRAllocModeInfo(const char* name, int nameLength);
void XRRFreeModeInfo(XRRModeInfo* mode);
RRMode XRRCreateMode(Display* dpy, Window window, XRRModeInfo* mode);
void XRRDestroyMode(Display* dpy, RRMode mode);
void XRRAddOutputMode(Display* dpy, RROutput output, RRMode mode);
void XRRDeleteOutputMode(Display* dpy, RROutput output, RRMode mode);
Status XRRSetCrtcConfig(Display* dpy, XRRScreenResources* resources, RRCrtc crtc, Time timestamp,
                        int x, int y, RRMode mode, Rotation rotation, RROutput* outputs,
                        int noutputs);
void XRRSetScreenSize(Display* dpy, Window window, int width, int height, int mmWidth,
                      int mmHeight);
Status XRRGetScreenSizeRange(Display* dpy, Window window, int* minWidth, int* minHeight,
                             int* maxWidth, int* maxHeight);

}  // namespace tx
