/* Shared inside the C side of the device layer (needs the X headers). */
#ifndef XZEL_XZEL_H
#define XZEL_XZEL_H

#include "input.h"
#include "scrnintstr.h"

Bool xzel_screenInit(ScreenPtr pScreen, int argc, char **argv);
Bool xzel_randrInit(ScreenPtr pScreen);
int xzel_readSize(const char *text, int *w, int *h);
int xzel_sizeFits(int screen, int w, int h);
/* The bridge start at the end of InitOutput. */
void xzel_extInit(void);
/* Change tracking of one screen; FALSE leaves it untracked. */
Bool xzel_hooksInit(ScreenPtr pScreen);

/* Removes the X socket file once InitOutput began. */
void xzel_removeSocket(void);

/* The virtual devices, null before InitInput. */
DeviceIntPtr xzel_pointerDevice(void);
DeviceIntPtr xzel_keyboardDevice(void);

#endif
