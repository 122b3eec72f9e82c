/* Virtual framebuffer screens: memory allocated once at the largest size the
 * screen may take, fb drawing into it, and a cursor that never enters it. */
#include <dix-config.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>

#include "colormapst.h"
#include "fb.h"
#include "mi.h"
#include "micmap.h"
#include "miline.h"
#include "mipointer.h"
#include "picturestr.h"
#include "randrstr.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "dix.h"
#include "opaque.h"

#include "xif.h"
#include "xzel.h"

static Bool
xzelSaveScreen(ScreenPtr pScreen, int on)
{
    (void) pScreen;
    (void) on;
    return TRUE;
}

static Bool
xzelRealizeCursor(DeviceIntPtr dev, ScreenPtr s, CursorPtr c)
{
    (void) dev;
    (void) s;
    (void) c;
    return TRUE;
}

static void
xzelSetCursor(DeviceIntPtr dev, ScreenPtr s, CursorPtr c, int x, int y)
{
    (void) dev;
    (void) s;
    (void) c;
    (void) x;
    (void) y;
}

static void
xzelMoveCursor(DeviceIntPtr dev, ScreenPtr s, int x, int y)
{
    (void) dev;
    (void) s;
    (void) x;
    (void) y;
}

static Bool
xzelDeviceCursorInitialize(DeviceIntPtr dev, ScreenPtr s)
{
    (void) dev;
    (void) s;
    return TRUE;
}

static void
xzelDeviceCursorCleanup(DeviceIntPtr dev, ScreenPtr s)
{
    (void) dev;
    (void) s;
}

static miPointerSpriteFuncRec xzelSpriteFuncs = {
    xzelRealizeCursor, xzelRealizeCursor, xzelSetCursor, xzelMoveCursor,
    xzelDeviceCursorInitialize, xzelDeviceCursorCleanup
};

static Bool
xzelCursorOffScreen(ScreenPtr *ppScreen, int *x, int *y)
{
    (void) ppScreen;
    (void) x;
    (void) y;
    return FALSE;
}

static void
xzelCrossScreen(ScreenPtr pScreen, Bool entering)
{
    (void) pScreen;
    (void) entering;
}

static miPointerScreenFuncRec xzelPointerScreenFuncs = {
    xzelCursorOffScreen, xzelCrossScreen, miPointerWarpCursor
};

static CloseScreenProcPtr closeScreen0;

/* The last screen closed on termination (screen 0 closes last): the display
 * lock is still held. */
static Bool
xzelCloseScreen0(ScreenPtr pScreen)
{
    pScreen->CloseScreen = closeScreen0;
    if (dispatchException & DE_TERMINATE)
        xzel_removeSocket();
    return (*pScreen->CloseScreen) (pScreen);
}

/* Reads "%dx%d" at the start of text; only sides in 1..XZEL_MAX_SIDE. */
int
xzel_readSize(const char *text, int *w, int *h)
{
    int a, b;

    if (sscanf(text, "%dx%d", &a, &b) != 2)
        return 0;
    if (a < 1 || b < 1 || a > XZEL_MAX_SIDE || b > XZEL_MAX_SIDE)
        return 0;
    *w = a;
    *h = b;
    return 1;
}

Bool
xzel_screenInit(ScreenPtr pScreen, int argc, char **argv)
{
    int i = pScreen->myNum;
    xzel_screen_rec *r = &xzel_screenInfo[i];
    const char *randr = xzel_paramRandR();
    char err[512];
    int w, h, strideBytes, ret, visuals;
    size_t bytes;
    void *fb;

    (void) argc;
    (void) argv;
    if (monitorResolution)
        r->dpi = monitorResolution;

    r->allocWidth = r->width;
    r->allocHeight = r->height;

    if (randr[0]) {
        const char *p = randr;

        if (xzel_readSize(randr, &w, &h)) {
            r->width = w;
            r->height = h;
        }
        while (p) {
            if (xzel_readSize(p, &w, &h)) {
                if (w > r->allocWidth)
                    r->allocWidth = w;
                if (h > r->allocHeight)
                    r->allocHeight = h;
            }
            p = strchr(p, ',');
            if (p)
                p++;
        }
        if (r->width > r->allocWidth)
            r->allocWidth = r->width;
        if (r->height > r->allocHeight)
            r->allocHeight = r->height;
    }

    switch (xzel_paramDynamicResolutionMaxSize(&w, &h, err, sizeof(err))) {
    case -1:
        FatalError("%s", err);
        break;
    case 1:
        if (w > r->allocWidth)
            r->allocWidth = w;
        if (h > r->allocHeight)
            r->allocHeight = h;
        break;
    default:
        break;
    }

    /* Sizes beyond what X coordinates can address, or products beyond the
     * allocator, fail the screen here instead of wrapping. */
    bytes = xzel_framebufferBytes(r->allocWidth, r->allocHeight, r->format.bpp, &strideBytes);
    if (bytes == 0 || r->width < 1 || r->height < 1 || r->width > XZEL_MAX_SIDE ||
        r->height > XZEL_MAX_SIDE) {
        free(r->framebuffer);
        r->framebuffer = NULL;
        r->framebufferBytes = 0;
        return FALSE;
    }
    r->allocWidth = (int) ((int64_t) strideBytes * 8 / r->format.bpp);
    fb = calloc(1, bytes);
    if (!fb) {
        ErrorF("Cannot allocate %zu bytes for screen %d\n", bytes, i);
        return FALSE;
    }
    free(r->framebuffer);
    r->framebuffer = fb;
    r->framebufferBytes = bytes;

    miClearVisualTypes();
    if (r->format.trueColour) {
        visuals = xzel_paramProvideVisuals();
        if (!visuals)
            visuals = (1 << TrueColor) | (1 << DirectColor);
        if (!miSetVisualTypesAndMasks(r->format.depth, visuals, 8, TrueColor,
                                      (unsigned long) r->format.redMax << r->format.redShift,
                                      (unsigned long) r->format.greenMax << r->format.greenShift,
                                      (unsigned long) r->format.blueMax << r->format.blueShift))
            return FALSE;
    }
    else {
        visuals = xzel_paramProvideVisuals();
        if (!visuals)
            visuals = r->format.depth == 1 ? 9 : r->format.depth == 2 ? 15 : 63;
        if (!miSetVisualTypes(r->format.depth, visuals, 8, PseudoColor))
            return FALSE;
    }
    /* The other pixmap depths get no visuals. */
    miSetPixmapDepths();

    ret = fbScreenInit(pScreen, fb, r->width, r->height, r->dpi, r->dpi, r->allocWidth,
                       r->format.bpp);
    if (!ret)
        return FALSE;

    if (r->format.depth > 2 && !fbPictureInit(pScreen, 0, 0))
        ErrorF("warning: RENDER init failed\n");

    if (!xzel_randrInit(pScreen))
        ErrorF("warning: RANDR init failed\n");

    if (pScreen->rootDepth != r->format.depth)
        ErrorF("warning: screen %d depth mismatch: requested %d, received %d\n", i,
               r->format.depth, pScreen->rootDepth);

    pScreen->SaveScreen = xzelSaveScreen;
    miPointerInitialize(pScreen, &xzelSpriteFuncs, &xzelPointerScreenFuncs, FALSE);

    pScreen->whitePixel = r->whitePixel;
    pScreen->blackPixel = r->blackPixel;

    ret = fbCreateDefColormap(pScreen);

    miSetZeroLineBias(pScreen, r->lineBias);
    pScreen->backingStoreSupport = Always;
    if (i == 0) {
        closeScreen0 = pScreen->CloseScreen;
        pScreen->CloseScreen = xzelCloseScreen0;
    }
    return ret;
}

/* Whether a screen may take this size: within the allocated framebuffer. */
int
xzel_sizeFits(int screen, int w, int h)
{
    const xzel_screen_rec *r = &xzel_screenInfo[screen];

    return w >= 1 && h >= 1 && w <= r->allocWidth && h <= r->allocHeight;
}
