/* RandR 1.0 interface of the screens (xrandr sees it as output "default")
 * and the dynamic resolution that viewers ask for. The framebuffer memory and
 * its line length never change: a size beyond the allocation is refused. */
#include <dix-config.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/X.h>

#include "mi.h"
#include "randrstr.h"
#include "scrnintstr.h"
#include "windowstr.h"

#include "xif.h"
#include "xzel.h"

/* The remembered dynamic size, 0x0 until the first dynamic resize. */
static int dynWidth, dynHeight;

static int
mmFromPixels(int pixels, int dpi)
{
    if (dpi <= 0)
        dpi = 100;
    return (int) ((254LL * pixels + 5LL * dpi) / (10LL * dpi));
}

static Bool
xzelRandRGetInfo(ScreenPtr pScreen, Rotation *rotations)
{
    xzel_screen_rec *r = &xzel_screenInfo[pScreen->myNum];
    const char *p = xzel_paramRandR();
    RRScreenSizePtr size;
    char item[256];

    *rotations = RR_Rotate_0;
    while (p && *p) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t) (end - p) : strlen(p);
        int w, h, mw, mh, n;

        if (len >= sizeof(item))
            len = sizeof(item) - 1;
        memcpy(item, p, len);
        item[len] = 0;
        p = end ? end + 1 : NULL;

        n = sscanf(item, "%dx%d[%dx%d]", &w, &h, &mw, &mh);
        if (n != 2 && n != 4) {
            ErrorF("  RANDR: bad size: %s\n", item);
            continue;
        }
        if (!xzel_sizeFits(pScreen->myNum, w, h)) {
            ErrorF("  RANDR: size too large: %s\n", item);
            continue;
        }
        if (n == 2 || mw < 1 || mh < 1 || mw > 32767 || mh > 32767) {
            mw = mmFromPixels(w, r->dpi);
            mh = mmFromPixels(h, r->dpi);
        }
        size = RRRegisterSize(pScreen, w, h, mw, mh);
        if (size)
            RRRegisterRate(pScreen, size, 0);
    }

    /* The dynamic size is offered only where it fits. */
    if (dynWidth && dynHeight && xzel_sizeFits(pScreen->myNum, dynWidth, dynHeight)) {
        size = RRRegisterSize(pScreen, dynWidth, dynHeight, mmFromPixels(dynWidth, r->dpi),
                              mmFromPixels(dynHeight, r->dpi));
        if (size)
            RRRegisterRate(pScreen, size, 0);
    }

    size = RRRegisterSize(pScreen, pScreen->width, pScreen->height, pScreen->mmWidth,
                          pScreen->mmHeight);
    if (!size)
        return FALSE;
    RRRegisterRate(pScreen, size, 0);
    RRSetCurrentConfig(pScreen, RR_Rotate_0, 0, size);
    return TRUE;
}


/* The physical size a size was registered with: its listed one, else the
 * screen's resolution. The RandR 1.2 requests of 21.1 hand the 1.0
 * interface the current physical size instead. */
static void
physicalSize(ScreenPtr pScreen, int w, int h, int *mw, int *mh)
{
    const char *p = xzel_paramRandR();
    int dpi = xzel_screenInfo[pScreen->myNum].dpi;

    *mw = mmFromPixels(w, dpi);
    *mh = mmFromPixels(h, dpi);
    while (p && *p) {
        int iw, ih, imw, imh;

        if (sscanf(p, "%dx%d[%dx%d]", &iw, &ih, &imw, &imh) == 4 && iw == w && ih == h &&
            imw >= 1 && imh >= 1 && imw <= 32767 && imh <= 32767) {
            *mw = imw;
            *mh = imh;
            return;
        }
        p = strchr(p, ',');
        if (p)
            p++;
    }
}

static Bool
xzelRandRSetConfig(ScreenPtr pScreen, Rotation rotation, int rate, RRScreenSizePtr size)
{
    PixmapPtr pixmap;
    int mw, mh;

    (void) rate;
    if (rotation != RR_Rotate_0)
        return FALSE;
    /* Sizes from any source (user modes too) must fit the framebuffer. */
    if (!xzel_sizeFits(pScreen->myNum, size->width, size->height))
        return FALSE;

    SetRootClip(pScreen, ROOT_CLIP_NONE);
    pScreen->width = size->width;
    pScreen->height = size->height;
    physicalSize(pScreen, size->width, size->height, &mw, &mh);
    pScreen->mmWidth = mw;
    pScreen->mmHeight = mh;
    /* The screen pixmap takes the new size over the same memory and
     * line length. */
    pixmap = pScreen->GetScreenPixmap(pScreen);
    if (pixmap)
        pScreen->ModifyPixmapHeader(pixmap, size->width, size->height, 0, 0, 0, NULL);
    SetRootClip(pScreen, ROOT_CLIP_FULL);
    RRSetCurrentConfig(pScreen, rotation, 0, size);
    return TRUE;
}

Bool
xzel_randrInit(ScreenPtr pScreen)
{
    rrScrPrivPtr pScrPriv;

    if (!RRScreenInit(pScreen))
        return FALSE;
    pScrPriv = rrGetScrPriv(pScreen);
    pScrPriv->rrGetInfo = xzelRandRGetInfo;
    pScrPriv->rrSetConfig = xzelRandRSetConfig;
    return TRUE;
}

int
xzel_x_dynamicResolution(int screen, int width, int height)
{
    xzel_screen_rec *r;
    ScreenPtr pScreen;
    rrScrPrivPtr pScrPriv;
    RROutputPtr output;
    RRCrtcPtr crtc;
    int i;

    if (screen < 0 || screen >= screenInfo.numScreens)
        return BadValue;
    if (width < 1 || height < 1)
        return BadValue;
    r = &xzel_screenInfo[screen];
    pScreen = screenInfo.screens[screen];
    if (width > r->allocWidth || height > r->allocHeight) {
        ErrorF(" warning - DynamicResolution: resolution too large: %dx%d\n", width, height);
        if (width > r->allocWidth)
            width = r->allocWidth;
        if (height > r->allocHeight)
            height = r->allocHeight;
    }
    dynWidth = width;
    dynHeight = height;

    if (!dixPrivateKeyRegistered(rrPrivKey))
        return BadImplementation;
    pScrPriv = rrGetScrPriv(pScreen);
    if (!pScrPriv || !RRGetInfo(pScreen, TRUE))
        return BadImplementation;
    if (pScrPriv->numOutputs < 1 || pScrPriv->numCrtcs < 1)
        return BadImplementation;
    output = pScrPriv->outputs[0];
    crtc = pScrPriv->crtcs[0];
    for (i = 0; i < output->numModes; i++) {
        RRModePtr mode = output->modes[i];

        if (mode->mode.width == width && mode->mode.height == height)
            return RRCrtcSet(crtc, mode, 0, 0, RR_Rotate_0, 1, &output) ? Success : BadMatch;
    }
    return BadMatch;
}
