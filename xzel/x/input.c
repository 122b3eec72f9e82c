/* The virtual pointer (five buttons) and keyboard (XKB with the built-in
 * key map). Their events come only from viewers. */
#include <dix-config.h>

#include <string.h>

#include <X11/X.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "exevents.h"
#include "inputstr.h"
#include "mi.h"
#include "mipointer.h"
#include "scrnintstr.h"
#include "xkbsrv.h"
#include "xserver-properties.h"

#include "xif.h"
#include "xzel.h"

#define MIN_KEY 8
#define MAX_KEY 255
#define MAP_WIDTH 2

typedef struct {
    int keycode;
    KeySym syms[MAP_WIDTH];
} KeyRow;

static const KeyRow keyRows[] = {
    {9, {XK_Escape, NoSymbol}},
    {10, {XK_1, XK_exclam}},
    {11, {XK_2, XK_at}},
    {12, {XK_3, XK_numbersign}},
    {13, {XK_4, XK_dollar}},
    {14, {XK_5, XK_percent}},
    {15, {XK_6, XK_asciicircum}},
    {16, {XK_7, XK_ampersand}},
    {17, {XK_8, XK_asterisk}},
    {18, {XK_9, XK_parenleft}},
    {19, {XK_0, XK_parenright}},
    {20, {XK_minus, XK_underscore}},
    {21, {XK_equal, XK_plus}},
    {22, {XK_BackSpace, NoSymbol}},
    {23, {XK_Tab, NoSymbol}},
    {24, {XK_q, XK_Q}},
    {25, {XK_w, XK_W}},
    {26, {XK_e, XK_E}},
    {27, {XK_r, XK_R}},
    {28, {XK_t, XK_T}},
    {29, {XK_y, XK_Y}},
    {30, {XK_u, XK_U}},
    {31, {XK_i, XK_I}},
    {32, {XK_o, XK_O}},
    {33, {XK_p, XK_P}},
    {34, {XK_bracketleft, XK_braceleft}},
    {35, {XK_bracketright, XK_braceright}},
    {36, {XK_Return, NoSymbol}},
    {37, {XK_Control_L, NoSymbol}},
    {38, {XK_a, XK_A}},
    {39, {XK_s, XK_S}},
    {40, {XK_d, XK_D}},
    {41, {XK_f, XK_F}},
    {42, {XK_g, XK_G}},
    {43, {XK_h, XK_H}},
    {44, {XK_j, XK_J}},
    {45, {XK_k, XK_K}},
    {46, {XK_l, XK_L}},
    {47, {XK_semicolon, XK_colon}},
    {48, {XK_apostrophe, XK_quotedbl}},
    {49, {XK_grave, XK_asciitilde}},
    {50, {XK_Shift_L, NoSymbol}},
    {51, {XK_backslash, XK_bar}},
    {52, {XK_z, XK_Z}},
    {53, {XK_x, XK_X}},
    {54, {XK_c, XK_C}},
    {55, {XK_v, XK_V}},
    {56, {XK_b, XK_B}},
    {57, {XK_n, XK_N}},
    {58, {XK_m, XK_M}},
    {59, {XK_comma, XK_less}},
    {60, {XK_period, XK_greater}},
    {61, {XK_slash, XK_question}},
    {62, {XK_Shift_R, NoSymbol}},
    {63, {XK_KP_Multiply, NoSymbol}},
    {64, {XK_Alt_L, XK_Meta_L}},
    {65, {XK_space, NoSymbol}},
    {67, {XK_F1, NoSymbol}},
    {68, {XK_F2, NoSymbol}},
    {69, {XK_F3, NoSymbol}},
    {70, {XK_F4, NoSymbol}},
    {71, {XK_F5, NoSymbol}},
    {72, {XK_F6, NoSymbol}},
    {73, {XK_F7, NoSymbol}},
    {74, {XK_F8, NoSymbol}},
    {75, {XK_F9, NoSymbol}},
    {76, {XK_F10, NoSymbol}},
    {77, {XK_Num_Lock, XK_Pointer_EnableKeys}},
    {78, {XK_Scroll_Lock, NoSymbol}},
    {79, {XK_KP_Home, XK_KP_7}},
    {80, {XK_KP_Up, XK_KP_8}},
    {81, {XK_KP_Prior, XK_KP_9}},
    {82, {XK_KP_Subtract, NoSymbol}},
    {83, {XK_KP_Left, XK_KP_4}},
    {84, {XK_KP_Begin, XK_KP_5}},
    {85, {XK_KP_Right, XK_KP_6}},
    {86, {XK_KP_Add, NoSymbol}},
    {87, {XK_KP_End, XK_KP_1}},
    {88, {XK_KP_Down, XK_KP_2}},
    {89, {XK_KP_Next, XK_KP_3}},
    {90, {XK_KP_Insert, XK_KP_0}},
    {91, {XK_KP_Delete, XK_KP_Decimal}},
    {95, {XK_F11, NoSymbol}},
    {96, {XK_F12, NoSymbol}},
    {97, {XK_Home, NoSymbol}},
    {98, {XK_Up, NoSymbol}},
    {99, {XK_Prior, NoSymbol}},
    {100, {XK_Left, NoSymbol}},
    {102, {XK_Right, NoSymbol}},
    {103, {XK_End, NoSymbol}},
    {104, {XK_Down, NoSymbol}},
    {105, {XK_Next, NoSymbol}},
    {106, {XK_Insert, NoSymbol}},
    {107, {XK_Delete, NoSymbol}},
    {108, {XK_KP_Enter, NoSymbol}},
    {109, {XK_Control_R, NoSymbol}},
    {110, {XK_Pause, XK_Break}},
    {111, {XK_Print, XK_Sys_Req}},
    {112, {XK_KP_Divide, NoSymbol}},
    {113, {XK_Alt_R, XK_Meta_R}},
    {115, {XK_Super_L, NoSymbol}},
    {116, {XK_Super_R, NoSymbol}},
    {117, {XK_Menu, NoSymbol}},
    {118, {XF86XK_AudioMute, NoSymbol}},
    {119, {XF86XK_AudioLowerVolume, NoSymbol}},
    {120, {XF86XK_AudioRaiseVolume, NoSymbol}},
};

static KeySym keyMap[(MAX_KEY - MIN_KEY + 1) * MAP_WIDTH];

static CARD8
modifierFor(KeySym sym)
{
    switch (sym) {
    case XK_Caps_Lock:
        return LockMask;
    case XK_Shift_L:
    case XK_Shift_R:
        return ShiftMask;
    case XK_Control_L:
    case XK_Control_R:
        return ControlMask;
    case XK_Alt_L:
    case XK_Alt_R:
        return Mod1Mask;
    case XK_Num_Lock:
        return Mod2Mask;
    case XK_Super_L:
    case XK_Super_R:
        return Mod4Mask;
    default:
        return 0;
    }
}

static void
noBell(int percent, DeviceIntPtr dev, void *ctrl, int cls)
{
    (void) percent;
    (void) dev;
    (void) ctrl;
    (void) cls;
}

static void
noKeyboardCtrl(DeviceIntPtr dev, KeybdCtrl *ctrl)
{
    (void) dev;
    (void) ctrl;
}

static void
noPointerCtrl(DeviceIntPtr dev, PtrCtrl *ctrl)
{
    (void) dev;
    (void) ctrl;
}

static void
keyboardInit(DeviceIntPtr dev)
{
    CARD8 modMap[MAP_LENGTH];
    KeySymsRec keySyms;
    XkbRMLVOSet rmlvo = { (char *) "xorg", (char *) "pc101", (char *) "us", (char *) "basic",
                          (char *) "" };
    size_t i;

    memset(keyMap, 0, sizeof(keyMap));
    memset(modMap, 0, sizeof(modMap));
    for (i = 0; i < sizeof(keyRows) / sizeof(keyRows[0]); i++) {
        const KeyRow *row = &keyRows[i];

        keyMap[(row->keycode - MIN_KEY) * MAP_WIDTH] = row->syms[0];
        keyMap[(row->keycode - MIN_KEY) * MAP_WIDTH + 1] = row->syms[1];
        modMap[row->keycode] = modifierFor(row->syms[0]);
    }

    XkbSetRulesDflts(&rmlvo);
    InitKeyboardDeviceStruct(dev, &rmlvo, noBell, noKeyboardCtrl);

    keySyms.map = keyMap;
    keySyms.mapWidth = MAP_WIDTH;
    keySyms.minKeyCode = MIN_KEY;
    keySyms.maxKeyCode = MAX_KEY;
    XkbApplyMappingChange(dev, &keySyms, MIN_KEY, MAX_KEY - MIN_KEY + 1, modMap, serverClient);

    /* Viewers send their own repeats. */
    dev->kbdfeed->ctrl.autoRepeat = FALSE;
    defaultKeyboardControl.autoRepeat = FALSE;
    XkbSetRepeatKeys(dev, -1, AutoRepeatModeOff);
}

static int
keyboardProc(DeviceIntPtr dev, int what)
{
    switch (what) {
    case DEVICE_INIT:
        keyboardInit(dev);
        break;
    case DEVICE_ON:
        dev->public.on = TRUE;
        /* The core keyboard that X clients ask about repeats neither. */
        if (inputInfo.keyboard && inputInfo.keyboard->kbdfeed) {
            inputInfo.keyboard->kbdfeed->ctrl.autoRepeat = FALSE;
            XkbSetRepeatKeys(inputInfo.keyboard, -1, AutoRepeatModeOff);
        }
        break;
    case DEVICE_OFF:
        dev->public.on = FALSE;
        break;
    default:
        break;
    }
    return Success;
}

#define NBUTTONS 5
#define NAXES 2

static int
pointerProc(DeviceIntPtr dev, int what)
{
    BYTE map[NBUTTONS + 1];
    Atom btnLabels[NBUTTONS] = { 0 };
    Atom axesLabels[NAXES] = { 0 };
    int i;

    switch (what) {
    case DEVICE_INIT:
        for (i = 1; i <= NBUTTONS; i++)
            map[i] = i;
        btnLabels[0] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_LEFT);
        btnLabels[1] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_MIDDLE);
        btnLabels[2] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_RIGHT);
        btnLabels[3] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_WHEEL_UP);
        btnLabels[4] = XIGetKnownProperty(BTN_LABEL_PROP_BTN_WHEEL_DOWN);
        axesLabels[0] = XIGetKnownProperty(AXIS_LABEL_PROP_ABS_X);
        axesLabels[1] = XIGetKnownProperty(AXIS_LABEL_PROP_ABS_Y);
        InitPointerDeviceStruct(&dev->public, map, NBUTTONS, btnLabels, noPointerCtrl,
                                GetMotionHistorySize(), NAXES, axesLabels);
        break;
    case DEVICE_ON:
        dev->public.on = TRUE;
        break;
    case DEVICE_OFF:
        dev->public.on = FALSE;
        break;
    default:
        break;
    }
    return Success;
}

static DeviceIntPtr pointerDev, keyboardDev;

DeviceIntPtr
xzel_pointerDevice(void)
{
    return pointerDev;
}

DeviceIntPtr
xzel_keyboardDevice(void)
{
    return keyboardDev;
}

void
InitInput(int argc, char *argv[])
{
    Atom cls;

    (void) argc;
    (void) argv;
    pointerDev = AddInputDevice(serverClient, pointerProc, TRUE);
    keyboardDev = AddInputDevice(serverClient, keyboardProc, TRUE);
    cls = MakeAtom(XI_MOUSE, sizeof(XI_MOUSE) - 1, TRUE);
    AssignTypeAndName(pointerDev, cls, "Xzel pointer");
    cls = MakeAtom(XI_KEYBOARD, sizeof(XI_KEYBOARD) - 1, TRUE);
    AssignTypeAndName(keyboardDev, cls, "Xzel keyboard");
    (void) mieqInit();
}

void
CloseInput(void)
{
    mieqFini();
}

void
ProcessInputEvents(void)
{
    mieqProcessInputEvents();
    miPointerUpdateSprite(inputInfo.pointer);
}

void
DDXRingBell(int volume, int pitch, int duration)
{
    (void) volume;
    (void) pitch;
    (void) duration;
}
