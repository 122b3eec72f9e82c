/* The bridge inside the X server's loop: our descriptors are the X server's
 * notify descriptors, our timers bound its wait, and our pass runs after
 * every wait. */
#include <dix-config.h>

#include <X11/X.h>

#include "dix.h"
#include "os.h"
#include "scrnintstr.h"

#include "xif.h"
#include "xzel.h"

static void
xzelNotify(int fd, int ready, void *data)
{
    (void) data;
    xzel_fdReady(fd, (ready & (X_NOTIFY_READ | X_NOTIFY_ERROR)) != 0,
                 (ready & X_NOTIFY_WRITE) != 0);
}

void
xzel_x_setNotifyFd(int fd, int read, int write)
{
    int mask = (read ? X_NOTIFY_READ : 0) | (write ? X_NOTIFY_WRITE : 0);

    if (mask)
        SetNotifyFd(fd, xzelNotify, mask, NULL);
    else
        RemoveNotifyFd(fd);
}

static void
xzelBlockHandler(void *data, void *timeout)
{
    int ms = -1;

    (void) data;
    xzel_blockHandler(&ms);
    if (ms >= 0)
        AdjustWaitForDelay(timeout, ms);
}

static void
xzelWakeupHandler(void *data, int result)
{
    (void) data;
    (void) result;
    xzel_wakeupHandler();
}

void
xzel_extInit(void)
{
    char err[512];
    int i;

    /* The bridge has logged the failure; a server that serves no viewer
     * has failed to start, and its exit status says so. */
    if (xzel_bridgeStart(err, sizeof(err)) < 0)
        FatalError("cannot start the remote-access server: %s\n", err);
    for (i = 0; i < screenInfo.numScreens; i++)
        xzel_hooksInit(screenInfo.screens[i]);
    RegisterBlockAndWakeupHandlers(xzelBlockHandler, xzelWakeupHandler, NULL);
}
