/* The narrow interface between the device layer inside the X server (C, in
 * this folder) and our C++ side. Plain C types only: the C++ side never sees
 * an X header, and every function the C++ side implements catches its own
 * exceptions, so none crosses into X code. */
#ifndef XZEL_XIF_H
#define XZEL_XIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XZEL_MAX_SCREENS 16
/* Largest screen side we accept anywhere: X coordinates are 16-bit. */
#define XZEL_MAX_SIDE 32767

typedef struct xzel_pixfmt {
  int bpp, depth, bigEndian, trueColour;
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
} xzel_pixfmt;

/* One record of the screen table; filled by the argument processing. */
typedef struct xzel_screen_rec {
  int index;
  int width, height;
  int dpi;
  void* framebuffer; /* owned, calloc'ed by the screen initialisation */
  size_t framebufferBytes;
  int allocWidth, allocHeight; /* allocWidth is the stride in pixels */
  int blackPixel, whitePixel;
  int lineBias;
  xzel_pixfmt format;
} xzel_screen_rec;

extern xzel_screen_rec xzel_screenInfo[XZEL_MAX_SCREENS];
extern int xzel_numScreens;
extern int xzel_pixmapDepths[33]; /* [d] for depths 1..32 */

typedef struct xzel_box {
  int x1, y1, x2, y2;
} xzel_box;

/* --- Implemented on the C++ side (never throw). --- */

/* main's first call. Ends the process with status 1 on failure. */
void xzel_startUp(int argc, char** argv);
/* ddxProcessArgument. Returns the count consumed, 0 when not ours; on a
 * failure that is an X fatal error, returns -1 with the text in err. */
int xzel_processArgument(int argc, char** argv, int i, char* err, size_t errLen);
void xzel_useMsg(void);
/* InitOutput step 2: the features start. Returns 0, or -1 with err. */
int xzel_serverStarting(char* err, size_t errLen);
/* The display text (what follows ':'), as the X server has it. */
void xzel_setDisplay(const char* display);
/* ddxGiveUp's last step: the feature manager goes. */
void xzel_shutDown(void);
int xzel_exitStatus(void);                     /* 1 after a stop for a failure */

/* Parameters read by the C side. */
const char* xzel_paramRandR(void);                    /* never null */
int xzel_paramDynamicResolutionMaxSize(int* w, int* h, char* err, size_t errLen);
/* 1 size set, 0 none, -1 invalid (err filled). */
int xzel_paramProvideVisuals(void);
int xzel_paramUseDamage(void);
int xzel_workaroundXlibXkbBug(void);

/* The bridge. */
int xzel_bridgeStart(char* err, size_t errLen); /* DISPLAY, desktops, descriptors */
void xzel_bridgeStop(void);                     /* ddxGiveUp: desktops go */
void xzel_blockHandler(int* timeoutMs);         /* -1: none */
void xzel_wakeupHandler(void);
void xzel_fdReady(int fd, int readable, int writable);
int xzel_hasDesktop(int screen);

/* Change tracking reports, in screen coordinates, clamped to the screen. */
void xzel_addChanged(int screen, const xzel_box* boxes, int n);
void xzel_addCopied(int screen, const xzel_box* boxes, int n, int dx, int dy);
void xzel_setIgnoreChanges(int screen, int on);

/* The frame buffer may be read on the server core's thread from the end of
 * a dispatch turn (xzel_dispatchEnded, which gives the frame back and sets
 * xzel_frameRead) until xzel_settleFrame returns (which takes the frame,
 * waiting while the core reads): everything about to write a screen's
 * pixels calls XZEL_SETTLE first. X thread only. */
extern int xzel_frameRead[XZEL_MAX_SCREENS];
void xzel_dispatchEnded(int screen);
void xzel_settleFrame(int screen);
#define XZEL_SETTLE(screen)                \
    do {                                   \
        if (xzel_frameRead[(screen)])      \
            xzel_settleFrame((screen));    \
    } while (0)
void xzel_screenLayoutChanged(int screen);

/* Framebuffer arithmetic in 64 bits: the line length in bytes for width
 * pixels at bpp padded to 32 bits, and the size; 0 when a side is outside
 * 1..XZEL_MAX_SIDE or the size does not fit the address space. */
size_t xzel_framebufferBytes(int width, int height, int bpp, int* strideBytes);

/* A cursor shape: an ARGB image, or a two-colour source and mask (rows
 * padded to 32 bits, least significant bit first) with 16-bit colours. */
typedef struct xzel_cursor {
  int width, height, xhot, yhot;
  const uint32_t* argb; /* null for two-colour cursors */
  const uint8_t* source;
  const uint8_t* mask;
  int fore[3], back[3];
} xzel_cursor;
void xzel_setCursor(int screen, const xzel_cursor* cursor);
/* A colormap was installed; colours were stored into one (pixel values in
 * the order given). */
void xzel_installColormap(int screen, uint32_t colormap);
void xzel_storeColors(int screen, uint32_t colormap, const uint32_t* pixels, int n);

/* --- Implemented on the C side. --- */

/* Input of the X desktop, queued to the virtual devices. */
void xzel_x_pointerMove(int screen, int x, int y);
void xzel_x_pointerButton(int button, int down);
void xzel_x_key(int keycode, int down);
/* Events queued by the three calls above that the X server has not taken
 * in yet. */
int xzel_x_queuedInput(void);
/* 1 while X clients have requests the X server has yet to dispatch, or
 * have sent part of one. */
int xzel_x_clientsWaiting(void);
/* 1 while X clients have whole requests the X server has yet to dispatch:
 * it does not wait before its next dispatch turn. */
int xzel_x_clientsReady(void);
/* 1 with the sprite's position when the sprite is on screen. */
int xzel_x_spritePosition(int screen, int* x, int* y);
/* Moves the sprite without events. */
void xzel_x_setCursorPosition(int screen, int x, int y);
/* The keyboard: keysym at a keycode and level (0 none), keycode range,
 * effective modifiers, the modifier bits of a keycode, whether a keycode's
 * row is empty, and binding a keysym to both levels of a keycode (0 clears
 * it). */
uint32_t xzel_x_keysymAt(int keycode, int level);
void xzel_x_keycodeRange(int* min, int* max);
int xzel_x_modifierState(void);
int xzel_x_modifiersOf(int keycode);
int xzel_x_keycodeIsEmpty(int keycode);
int xzel_x_setKeysym(int keycode, uint32_t keysym);
void xzel_x_suspendAutoRepeat(void);
void xzel_x_restoreAutoRepeat(void);
/* The screen's installed colormap (the first of its list), 0 when none. */
uint32_t xzel_x_installedColormap(int screen);
/* A pixel's 16-bit colour in a colormap: 1 when the colormap exists. */
int xzel_x_colormapLookup(uint32_t colormap, uint32_t pixel, int* red, int* green, int* blue);

/* The root property ZEL_DESKTOP_UID of screen 0: 1 with the uid when it is
 * one 32-bit item. */
int xzel_x_readDesktopUid(int* uid);
/* Only local clients of the server's uid or root may write the property. */
void xzel_x_guardDesktopUid(void);


void xzel_x_giveUp(void);                      /* a termination request */
void xzel_x_errorF(const char* text);          /* the X server's error log */
void xzel_x_setNotifyFd(int fd, int read, int write); /* neither: removed */
const char* xzel_x_display(void);
int xzel_x_vendorRelease(void);
const char* xzel_x_vendorName(void);
int xzel_x_screenCount(void);
/* Current size of a screen, 0 when it does not exist. */
int xzel_x_screenSize(int screen, int* width, int* height);
/* The pixel format of the screen's root visual: 0, or -1 no pixmap format
 * for the root depth, -2 no visual record (both internal faults), -3 a
 * colour-mapped visual other than 8 bits. */
int xzel_x_screenFormat(int screen, xzel_pixfmt* out);
/* Dynamic resolution: the X result code of the change. */
int xzel_x_dynamicResolution(int screen, int width, int height);


#ifdef __cplusplus
}
#endif

#endif
