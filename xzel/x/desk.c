/* What the X desktop asks of the X server: input injection, the keyboard
 * map, the sprite, cursor shapes and the desktop owner's property. */
#include <dix-config.h>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <X11/X.h>
#include <X11/Xatom.h>

#include "colormapst.h"
#include "cursorstr.h"
#include "resource.h"
#include "dixstruct.h"
#include "input.h"
#include "inputstr.h"
#include "inpututils.h"
#include "mi.h"
#include "mipointer.h"
#include "os.h"
#include "property.h"
#include "propertyst.h"
#include "scrnintstr.h"
#include "windowstr.h"
#include "xace.h"
#include "xacestr.h"
#include "xkbsrv.h"

#include "xif.h"
#include "xzel.h"

/* Events we queued since the X server last emptied its event queue, which
 * it does between passes of our loop: the queue itself grows without
 * limit. */
static int queuedInput;

static void
countQueued(void)
{
    if (!InputCheckPending())
        queuedInput = 0;
    queuedInput++;
}

int
xzel_x_queuedInput(void)
{
    if (!InputCheckPending())
        queuedInput = 0;
    return queuedInput;
}

int
xzel_x_clientsReady(void)
{
    return clients_are_ready();
}

int
xzel_x_clientsWaiting(void)
{
    int i;

    if (clients_are_ready())
        return 1;
    /* A client part-way through a request (a large put arrives in pieces)
     * is drawing too: the rest follows at once. */
    for (i = 1; i < currentMaxClients; i++)
        if (clients[i] && !clients[i]->clientGone && ClientHasPartialRequest(clients[i]))
            return 1;
    return 0;
}

static DeviceIntPtr
keyboardDevice(void)
{
    DeviceIntPtr d = xzel_keyboardDevice();

    return d && d->key ? d : NULL;
}

void
xzel_x_pointerMove(int screen, int x, int y)
{
    DeviceIntPtr dev = xzel_pointerDevice();
    ValuatorMask mask;
    int v[2] = { x, y };

    if (!dev || screen < 0 || screen >= screenInfo.numScreens)
        return;
    if (miPointerGetScreen(dev) != screenInfo.screens[screen])
        miPointerSetScreen(dev, screen, x, y);
    valuator_mask_set_range(&mask, 0, 2, v);
    countQueued();
    input_lock();
    QueuePointerEvents(dev, MotionNotify, 0, POINTER_ABSOLUTE | POINTER_SCREEN, &mask);
    input_unlock();
}

void
xzel_x_pointerButton(int button, int down)
{
    DeviceIntPtr dev = xzel_pointerDevice();
    ValuatorMask mask;

    if (!dev)
        return;
    valuator_mask_zero(&mask);
    countQueued();
    input_lock();
    QueuePointerEvents(dev, down ? ButtonPress : ButtonRelease, button, POINTER_RELATIVE, &mask);
    input_unlock();
}

void
xzel_x_key(int keycode, int down)
{
    DeviceIntPtr dev = keyboardDevice();

    if (!dev || keycode < 8 || keycode > 255)
        return;
    countQueued();
    input_lock();
    QueueKeyboardEvents(dev, down ? KeyPress : KeyRelease, keycode);
    input_unlock();
}

int
xzel_x_spritePosition(int screen, int *x, int *y)
{
    DeviceIntPtr dev = inputInfo.pointer;
    WindowPtr root;

    if (!dev || screen < 0 || screen >= screenInfo.numScreens)
        return 0;
    root = GetCurrentRootWindow(dev);
    if (!root || root->drawable.pScreen != screenInfo.screens[screen])
        return 0;
    GetSpritePosition(dev, x, y);
    return 1;
}

void
xzel_x_setCursorPosition(int screen, int x, int y)
{
    ScreenPtr s;

    if (screen < 0 || screen >= screenInfo.numScreens)
        return;
    s = screenInfo.screens[screen];
    (*s->SetCursorPosition) (inputInfo.pointer, s, x, y, FALSE);
}

uint32_t
xzel_x_keysymAt(int keycode, int level)
{
    DeviceIntPtr dev = keyboardDevice();
    XkbDescPtr xkb;
    XkbKeyTypePtr type;
    int groups, group;

    if (!dev)
        return 0;
    xkb = dev->key->xkbInfo->desc;
    if (keycode < xkb->min_key_code || keycode > xkb->max_key_code || level < 0)
        return 0;
    groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0)
        return 0;
    group = dev->key->xkbInfo->state.group;
    if (group >= groups) {
        unsigned info = XkbKeyGroupInfo(xkb, keycode);

        switch (XkbOutOfRangeGroupInfo(info)) {
        case XkbClampIntoRange:
            group = groups - 1;
            break;
        case XkbRedirectIntoRange:
            group = XkbOutOfRangeGroupNumber(info);
            if (group >= groups)
                group = 0;
            break;
        default:
            group %= groups;
            break;
        }
    }
    type = XkbKeyKeyType(xkb, keycode, group);
    if (level >= type->num_levels) {
        if (type->num_levels == 1 && level == 1)
            level = 0;
        else
            return 0;
    }
    return (uint32_t) XkbKeySymEntry(xkb, keycode, level, group);
}

void
xzel_x_keycodeRange(int *min, int *max)
{
    DeviceIntPtr dev = keyboardDevice();

    *min = 8;
    *max = 255;
    if (dev) {
        *min = dev->key->xkbInfo->desc->min_key_code;
        *max = dev->key->xkbInfo->desc->max_key_code;
    }
}

int
xzel_x_modifierState(void)
{
    DeviceIntPtr dev = keyboardDevice();

    return dev ? dev->key->xkbInfo->state.mods : 0;
}

int
xzel_x_modifiersOf(int keycode)
{
    DeviceIntPtr dev = keyboardDevice();

    if (!dev || keycode < 0 || keycode > 255)
        return 0;
    return dev->key->xkbInfo->desc->map->modmap[keycode];
}

int
xzel_x_keycodeIsEmpty(int keycode)
{
    DeviceIntPtr dev = keyboardDevice();
    XkbDescPtr xkb;
    int i, n;

    if (!dev)
        return 0;
    xkb = dev->key->xkbInfo->desc;
    if (keycode < xkb->min_key_code || keycode > xkb->max_key_code)
        return 0;
    n = XkbKeyNumSyms(xkb, keycode);
    for (i = 0; i < n; i++)
        if (XkbKeySym(xkb, keycode, i) != NoSymbol)
            return 0;
    return 1;
}

int
xzel_x_setKeysym(int keycode, uint32_t keysym)
{
    DeviceIntPtr dev = keyboardDevice();
    /* Both levels: XKB, and Xlib's core translation, read a lone keysym
     * with a case partner as the pair (lower, upper), so an added capital
     * would type its small letter without Shift, and an added small letter
     * its capital with it. */
    KeySym sym[2] = { keysym, keysym };
    KeySymsRec syms;
    CARD8 modmap[MAP_LENGTH];

    if (!dev || keycode < 8 || keycode > 255)
        return 0;
    memcpy(modmap, dev->key->xkbInfo->desc->map->modmap, sizeof(modmap));
    syms.map = sym;
    syms.mapWidth = 2;
    syms.minKeyCode = keycode;
    syms.maxKeyCode = keycode;
    /* X clients get the MappingNotify of this one keycode. The core
     * keyboard takes the change too: it copies our map only when another
     * keyboard was used in between. */
    XkbApplyMappingChange(dev, &syms, keycode, 1, modmap, serverClient);
    {
        DeviceIntPtr master = GetMaster(dev, MASTER_KEYBOARD);

        if (master && master->key && master->lastSlave == dev)
            XkbApplyMappingChange(master, &syms, keycode, 1, modmap, serverClient);
    }
    return 1;
}

static Bool savedAutoRepeat, autoRepeatSuspended;

void
xzel_x_suspendAutoRepeat(void)
{
    DeviceIntPtr dev = inputInfo.keyboard;

    if (autoRepeatSuspended || !dev || !dev->kbdfeed)
        return;
    autoRepeatSuspended = TRUE;
    savedAutoRepeat = dev->kbdfeed->ctrl.autoRepeat;
    dev->kbdfeed->ctrl.autoRepeat = FALSE;
    XkbSetRepeatKeys(dev, -1, AutoRepeatModeOff);
    if (keyboardDevice())
        XkbSetRepeatKeys(keyboardDevice(), -1, AutoRepeatModeOff);
}

void
xzel_x_restoreAutoRepeat(void)
{
    DeviceIntPtr dev = inputInfo.keyboard;

    if (!autoRepeatSuspended || !dev || !dev->kbdfeed)
        return;
    autoRepeatSuspended = FALSE;
    dev->kbdfeed->ctrl.autoRepeat = savedAutoRepeat;
    if (savedAutoRepeat) {
        XkbSetRepeatKeys(dev, -1, AutoRepeatModeOn);
        if (keyboardDevice())
            XkbSetRepeatKeys(keyboardDevice(), -1, AutoRepeatModeOn);
    }
}

#define DESKTOP_UID_NAME "ZEL_DESKTOP_UID"

/* The atom of ZEL_DESKTOP_UID, made once per server generation: the loop
 * asks for the property after every wait until it is set, and a lookup by
 * name each time costs a string hash per turn. None only when memory ran
 * out. */
static Atom
desktopUidAtom(void)
{
    static Atom atom = None;
    static unsigned long generation;

    if (atom == None || generation != serverGeneration) {
        atom = MakeAtom(DESKTOP_UID_NAME, strlen(DESKTOP_UID_NAME), TRUE);
        if (atom == BAD_RESOURCE)
            atom = None;
        generation = serverGeneration;
    }
    return atom;
}

/* Whether ZEL_DESKTOP_UID may have changed since it was last read: the
 * loop asks after every wait, and most turns nothing changed. Clients
 * write it, so every change comes with a PropertyNotify. */
static Bool desktopUidChanged = TRUE;
static unsigned long desktopUidGeneration;

static void
desktopUidState(CallbackListPtr *list, void *data, void *args)
{
    PropertyStateRec *rec = args;

    (void) list;
    (void) data;
    if (rec->prop && !rec->win->parent && rec->prop->propertyName == desktopUidAtom())
        desktopUidChanged = TRUE;
}

int
xzel_x_readDesktopUid(int *uid)
{
    Atom atom = desktopUidAtom();
    WindowPtr root;
    PropertyPtr prop;

    if (desktopUidGeneration != serverGeneration) {
        desktopUidGeneration = serverGeneration;
        desktopUidChanged = TRUE;
    }
    if (atom == None || screenInfo.numScreens < 1)
        return 0;
    root = screenInfo.screens[0]->root;
    if (!root || !desktopUidChanged)
        return 0;
    desktopUidChanged = FALSE;
    for (prop = wUserProps(root); prop; prop = prop->next) {
        if (prop->propertyName != atom)
            continue;
        if (prop->format != 32 || prop->size != 1)
            return 0;
        *uid = (int) *(CARD32 *) prop->data;
        return 1;
    }
    return 0;
}

/* Writes of ZEL_DESKTOP_UID: the first one decides which user owns the
 * desktop and as whom programs start, so only a local client running as
 * the server's user or as root may make them. */
static void
desktopUidAccess(CallbackListPtr *list, void *data, void *args)
{
    XacePropertyAccessRec *rec = args;
    Atom atom;
    LocalClientCredRec *creds = NULL;
    Bool allowed = FALSE;

    (void) list;
    (void) data;
    if (!(rec->access_mode & (DixWriteAccess | DixCreateAccess | DixDestroyAccess |
                              DixSetAttrAccess)))
        return;
    if (!rec->ppProp || !*rec->ppProp)
        return;
    atom = desktopUidAtom();
    if (atom == None || (*rec->ppProp)->propertyName != atom)
        return;
    if (!rec->pWin || rec->pWin->parent)
        return;
    if (rec->client == serverClient)
        return;
    if (GetLocalClientCreds(rec->client, &creds) == 0) {
        if ((creds->fieldsSet & LCC_UID_SET) &&
            (creds->euid == 0 || (uid_t) creds->euid == geteuid()))
            allowed = TRUE;
        FreeLocalClientCreds(creds);
    }
    if (!allowed)
        rec->status = BadAccess;
}

void
xzel_x_guardDesktopUid(void)
{
    static Bool registered;

    if (!registered)
        registered = XaceRegisterCallback(XACE_PROPERTY_ACCESS, desktopUidAccess, NULL) &&
                     AddCallback(&PropertyStateCallback, desktopUidState, NULL);
}

uint32_t
xzel_x_installedColormap(int screen)
{
    ScreenPtr s;
    Colormap id = 0;

    if (screen < 0 || screen >= screenInfo.numScreens)
        return 0;
    s = screenInfo.screens[screen];
    if (!s->ListInstalledColormaps || (*s->ListInstalledColormaps) (s, &id) < 1)
        return 0;
    return (uint32_t) id;
}

static int
entryColour(Entry *e, int which)
{
    if (e->fShared) {
        SHAREDCOLOR *c = which == 0 ? e->co.shco.red : which == 1 ? e->co.shco.green
                                                                  : e->co.shco.blue;

        return c ? c->color : 0;
    }
    return which == 0 ? e->co.local.red : which == 1 ? e->co.local.green : e->co.local.blue;
}

int
xzel_x_colormapLookup(uint32_t colormap, uint32_t pixel, int *red, int *green, int *blue)
{
    ColormapPtr cmap = NULL;
    VisualPtr v;

    if (!colormap || dixLookupResourceByType((void **) &cmap, colormap, RT_COLORMAP,
                                             serverClient, DixReadAccess) != Success || !cmap)
        return 0;
    v = cmap->pVisual;
    if (v->class == TrueColor || v->class == DirectColor) {
        unsigned r = (pixel & v->redMask) >> v->offsetRed;
        unsigned g = (pixel & v->greenMask) >> v->offsetGreen;
        unsigned b = (pixel & v->blueMask) >> v->offsetBlue;

        if ((int) r >= v->ColormapEntries || (int) g >= v->ColormapEntries ||
            (int) b >= v->ColormapEntries)
            return 0;
        *red = entryColour(&cmap->red[r], 0);
        *green = entryColour(&cmap->green[g], 1);
        *blue = entryColour(&cmap->blue[b], 2);
    }
    else {
        Entry *e;

        if (v->ColormapEntries <= 0)
            return 0;
        e = &cmap->red[pixel & (uint32_t) (v->ColormapEntries - 1)];
        *red = entryColour(e, 0);
        *green = entryColour(e, 1);
        *blue = entryColour(e, 2);
    }
    return 1;
}
