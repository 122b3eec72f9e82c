/* The device-dependent entry points of the X server: output with its pixmap
 * formats and screens, the life cycle, and the little the C++ side needs to
 * know of the X server's state. */
#include <dix-config.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "dix.h"
#include "dixstruct.h"
#include "extinit.h"
#include "glx_extinit.h"
#include "mi.h"
#include "opaque.h"
#include "os.h"
#include "scrnintstr.h"
#include "servermd.h"
#include "version-config.h"

#include "xif.h"
#include "xzel.h"

static int initialised;

int
main(int argc, char *argv[], char *envp[])
{
    /* Before the X server does anything: the display's own start-up. */
    xzel_startUp(argc, argv);
    int status = dix_main(argc, argv, envp);
    /* A server that stopped because it cannot run as configured fails. */
    return status ? status : xzel_exitStatus();
}

void
ddxUseMsg(void)
{
    xzel_useMsg();
}

int
ddxProcessArgument(int argc, char *argv[], int i)
{
    char err[512];
    int n = xzel_processArgument(argc, argv, i, err, sizeof(err));

    if (n < 0)
        FatalError("%s", err);
    return n;
}

void
OsVendorInit(void)
{
}

void
OsVendorFatalError(const char *f, va_list args)
{
    (void) f;
    (void) args;
}

#if defined(DDXBEFORERESET)
void
ddxBeforeReset(void)
{
}
#endif

#if INPUTTHREAD
void
ddxInputThreadInit(void)
{
}
#endif

static void
xzelClientStateCallback(CallbackListPtr *list, void *data, void *args)
{
    (void) list;
    (void) data;
    (void) args;
    /* The last X client leaving never resets the server; a termination
     * request stays. */
    dispatchException &= ~DE_RESET;
}

static int
bitsPerPixelForDepth(int depth)
{
    if (depth == 1)
        return 1;
    if (depth <= 8)
        return 8;
    if (depth <= 16)
        return 16;
    return 32;
}

void
InitOutput(ScreenInfo *screen_info, int argc, char **argv)
{
    char err[512];
    char line[256];
    int i, n = 0;

    initialised = 1;
    /* SIGHUP ends the server like SIGTERM instead of resetting it. */
    OsSignal(SIGHUP, GiveUp);
    dispatchExceptionAtReset = 0;

    xzel_setDisplay(display);
    if (xzel_serverStarting(err, sizeof(err)) < 0)
        FatalError("%s", err);

    snprintf(line, sizeof(line), "Underlying X server release %d, %s\n\n", VENDOR_RELEASE,
             VENDOR_NAME);
    ErrorF("%s", line);

    for (i = 0; i < xzel_numScreens; i++)
        xzel_pixmapDepths[xzel_screenInfo[i].format.depth] = 1;
    if (!noRenderExtension) {
        xzel_pixmapDepths[4] = 1;
        xzel_pixmapDepths[8] = 1;
        xzel_pixmapDepths[24] = 1;
        xzel_pixmapDepths[32] = 1;
    }

    xorgGlxCreateVendor();

    for (i = 32; i >= 1; i--) {
        if (!xzel_pixmapDepths[i])
            continue;
        if (n >= MAXFORMATS)
            FatalError("MAXFORMATS is too small for this server\n");
        screen_info->formats[n].depth = i;
        screen_info->formats[n].bitsPerPixel = bitsPerPixelForDepth(i);
        screen_info->formats[n].scanlinePad = BITMAP_SCANLINE_PAD;
        n++;
    }
    screen_info->numPixmapFormats = n;
    screen_info->imageByteOrder = LSBFirst;
    screen_info->bitmapBitOrder = LSBFirst;
    screen_info->bitmapScanlineUnit = 32;
    screen_info->bitmapScanlinePad = 32;

    for (i = 0; i < xzel_numScreens; i++) {
        if (AddScreen(xzel_screenInit, argc, argv) == -1)
            FatalError("Couldn't add screen %d", i);
    }

    if (!AddCallback(&ClientStateCallback, xzelClientStateCallback, NULL))
        FatalError("AddCallback failed\n");

    xzel_extInit();
}

/* The X socket goes while this server still holds the display's lock: in
 * this tree ddxGiveUp runs after the lock is released, when another server
 * may already have made a socket of the same name. */
void
xzel_removeSocket(void)
{
    char path[256];

    if (!initialised)
        return;
    snprintf(path, sizeof(path), "/tmp/.X11-unix/X%s", display);
    unlink(path);
}

void
ddxGiveUp(enum ExitCode error)
{
    (void) error;
    xzel_bridgeStop();
    xzel_shutDown();
}

/* --- What the C++ side asks of the X server. --- */

void
xzel_x_giveUp(void)
{
    GiveUp(0);
}

void
xzel_x_errorF(const char *text)
{
    ErrorF("%s", text);
}

const char *
xzel_x_display(void)
{
    return display;
}

int
xzel_x_vendorRelease(void)
{
    return VENDOR_RELEASE;
}

const char *
xzel_x_vendorName(void)
{
    return VENDOR_NAME;
}

int
xzel_x_screenCount(void)
{
    return screenInfo.numScreens;
}

int
xzel_x_screenSize(int screen, int *width, int *height)
{
    if (screen < 0 || screen >= screenInfo.numScreens)
        return 0;
    *width = screenInfo.screens[screen]->width;
    *height = screenInfo.screens[screen]->height;
    return 1;
}

static int
lowestBit(unsigned long mask)
{
    int s = 0;

    if (!mask)
        return 0;
    while (!(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

int
xzel_x_screenFormat(int screen, xzel_pixfmt *out)
{
    ScreenPtr s;
    VisualPtr vis = NULL;
    int i, bpp = 0;

    if (screen < 0 || screen >= screenInfo.numScreens)
        return -2;
    s = screenInfo.screens[screen];
    for (i = 0; i < screenInfo.numPixmapFormats; i++) {
        if (screenInfo.formats[i].depth == s->rootDepth) {
            bpp = screenInfo.formats[i].bitsPerPixel;
            break;
        }
    }
    if (!bpp)
        return -1;
    for (i = 0; i < s->numVisuals; i++) {
        if (s->visuals[i].vid == s->rootVisual) {
            vis = &s->visuals[i];
            break;
        }
    }
    if (!vis)
        return -2;
    memset(out, 0, sizeof(*out));
    out->bpp = bpp;
    out->depth = s->rootDepth;
    out->bigEndian = screenInfo.imageByteOrder == MSBFirst;
    if (vis->class == TrueColor || vis->class == DirectColor) {
        out->trueColour = 1;
        out->redShift = lowestBit(vis->redMask);
        out->greenShift = lowestBit(vis->greenMask);
        out->blueShift = lowestBit(vis->blueMask);
        out->redMax = (int) (vis->redMask >> out->redShift);
        out->greenMax = (int) (vis->greenMask >> out->greenShift);
        out->blueMax = (int) (vis->blueMask >> out->blueShift);
    }
    else if (bpp != 8 || s->rootDepth != 8) {
        return -3;
    }
    return 0;
}
