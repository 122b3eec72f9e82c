// gtest before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "SKeyboardX11.h"
#include "SPointerX11.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "XvfbDisplay.h"
#include "io/FdSelectManager.h"
#include "tx/TXDisplayManager.h"

namespace {

// A Unicode keysym is 0x1000000 plus the code point, so 0x10020ac is U+20AC and 0x1000416 is
// U+0416. The older XK_EuroSign is a different number for the same sign, which lets a test ask for
// a euro that the map does not hold.
constexpr uint32_t kEuroUnicode = 0x10020ac;
constexpr uint32_t kCyrillicUnicode = 0x1000416;

// A real X client: one window over the whole screen that has the focus and
// records what the server delivers to it.
class Client {
 public:
  // When the display cannot be opened dpy stays null and the rest is skipped; the fixture's
  // missing() looks at that before a test goes on.
  explicit Client(const std::string& display) {
    dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    Window root = DefaultRootWindow(dpy);
    win = XCreateSimpleWindow(dpy, root, 0, 0, unsigned(DisplayWidth(dpy, 0)),
                              unsigned(DisplayHeight(dpy, 0)), 0, 0, 0);
    // StructureNotifyMask is what brings the MapNotify that the loop below waits for; without it
    // XNextEvent would block for good.
    XSelectInput(dpy, win,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | StructureNotifyMask);
    XMapWindow(dpy, win);
    for (XEvent ev;;) {
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify) break;
    }
    // The X server answers a focus request for a window that is not yet viewable with a BadMatch
    // error, hence the wait for MapNotify first.
    XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
    // The agent injects over another connection, so the focus must be in force at the server
    // before the first key is sent.
    XSync(dpy, False);
  }
  ~Client() {
    if (dpy) XCloseDisplay(dpy);
  }

  // Takes in what has arrived.
  void read() {
    // The round trip brings in all events the server sent before its reply, so the XPending loop
    // sees them without having to wait.
    XSync(dpy, False);
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      // Xlib keeps a copy of the keyboard map. Without the refresh, typed() would look up a newly
      // bound keycode in the old map and miss its keysym.
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      events.push_back(ev);
    }
  }
  // The keysyms of the presses of non-modifier keys, as the client reads
  // them with its modifiers.
  std::vector<KeySym> typed() {
    // The lookup happens when this is called, not when the event arrived, so keycodes are read
    // with the map as of the last read(). The modifiers come from each event's own state: the b
    // key with ShiftMask set gives XK_B.
    std::vector<KeySym> out;
    for (XEvent& ev : events) {
      if (ev.type != KeyPress) continue;
      char text[16];
      KeySym ks = 0;
      XLookupString(&ev.xkey, text, sizeof(text), &ks, nullptr);
      if (!IsModifierKey(ks)) out.push_back(ks);
    }
    return out;
  }
  int count(int type) const {
    int n = 0;
    for (const XEvent& ev : events)
      n += ev.type == type;
    return n;
  }

  Display* dpy = nullptr;
  Window win = 0;
  std::vector<XEvent> events;
};

class SInputX11Test : public testing::Test {
 protected:
  // Without a display dm_ and client_ stay null, and the test body has to find that out through
  // NEED_DISPLAY.
  void SetUp() override {
    if (!x_.ok()) return;
    // The agent and the client each have their own connection, so what the client sees has really
    // passed through the server.
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, x_.display().c_str());
    client_ = std::make_unique<Client>(x_.display());
  }
  bool missing() { return !x_.ok() || !client_ || !client_->dpy; }

  // Passes of the agent's loop, then what the client got.
  void pump(int passes = 5) {
    // Several passes are made because handling one event can cause another, such as the notice of
    // a changed map, which only a later pass picks up. The XSync sends off the agent's queued
    // requests and fetches what the server has for it.
    for (int i = 0; i < passes; i++) {
      dm_->processPendingEvents();
      XSync(dm_->display(), False);
      fdm_.processEvents(0);
    }
    // Read last, when the agent's requests have been carried out by the server.
    client_->read();
  }
  // The setting belongs to the server, not to a connection, so the client sees what the agent
  // changed.
  bool autoRepeatOn() {
    XKeyboardState s;
    XGetKeyboardControl(client_->dpy, &s);
    return s.global_auto_repeat == AutoRepeatModeOn;
  }
  // Keycodes whose whole row is empty, highest first.
  std::vector<int> emptyKeycodes() {
    // The reply is one array with width keysyms per keycode, and the row of kc starts at (kc -
    // min) * width: with min 8 and width 7, keycode 10 starts at index 14. The map is fetched from
    // the server on each call, so it is current even when the client has not read its events.
    int min, max, width;
    XDisplayKeycodes(client_->dpy, &min, &max);
    KeySym* syms = XGetKeyboardMapping(client_->dpy, KeyCode(min), max - min + 1, &width);
    std::vector<int> out;
    for (int kc = max; kc >= min; kc--) {
      bool empty = true;
      for (int i = 0; i < width; i++)
        empty = empty && syms[(kc - min) * width + i] == NoSymbol;
      if (empty) out.push_back(kc);
    }
    XFree(syms);
    return out;
  }
  // The agent's display again, without XKB as with a server that lacks it.
  void reopen(bool xkb) {
    // Xlib looks at XKB_DISABLE in the process's environment, so it has to be in place before the
    // new display is opened. The client's connection was opened earlier and goes on using XKB.
    zeltest::ScopedEnv env("XKB_DISABLE", xkb ? nullptr : "1");
    // This destroys the manager that *dm_ referred to, so call reopen() before making a keyboard
    // or pointer from it.
    dm_.reset();
    dm_ = std::make_unique<tx::TXDisplayManager>(fdm_, x_.display().c_str());
  }
  // nth counts from 0, and only presses lower it because the type is tested first. With nth 1 the
  // first press takes it to 0 and the second is returned; with too few presses the result is -1.
  int pressedKeycode(int nth) {
    for (XEvent& ev : client_->events)
      if (ev.type == KeyPress && nth-- == 0) return int(ev.xkey.keycode);
    return -1;
  }

  // The order matters at destruction, which runs backwards: the client and the agent's display
  // close first, then the descriptor manager that dm_ was given, and the X server last.
  zeltest::XvfbDisplay x_;
  io::FdSelectManager fdm_{true};
  std::unique_ptr<tx::TXDisplayManager> dm_;
  std::unique_ptr<Client> client_;
};

// Put this first in each test: what follows uses client_ and dm_ without checking them for null.
#define NEED_DISPLAY() \
  if (missing()) ZEL_SKIP_MISSING() << "Xvfb: " << x_.why()

struct Key {
  uint32_t keysym;
  bool down;
};

// The typed list leaves out modifiers, so a case lists Shift among its keys but not in what it
// expects.
struct TypingCase {
  const char* name;
  std::vector<Key> keys;
  std::vector<KeySym> typed;
};

// The cases of a round share one keyboard and are not reset in between, so "keypad again" starts
// with the Num Lock state that "keypad" left.
TEST_F(SInputX11Test, ViewersKeysReachTheClientAsTheirKeysyms) {
  NEED_DISPLAY();
  const TypingCase cases[] = {
      {"letter", {{XK_a, true}, {XK_a, false}}, {XK_a}},
      {"capital with the viewer's Shift",
       {{XK_Shift_L, true}, {XK_B, true}, {XK_B, false}, {XK_Shift_L, false}},
       {XK_B}},
      {"capital alone", {{XK_Q, true}, {XK_Q, false}}, {XK_Q}},
      {"lower case under the viewer's Shift",
       {{XK_Shift_L, true}, {XK_c, true}, {XK_c, false}, {XK_Shift_L, false}},
       {XK_c}},
      {"shifted symbol", {{XK_exclam, true}, {XK_exclam, false}}, {XK_exclam}},
      {"Return", {{XK_Return, true}, {XK_Return, false}}, {XK_Return}},
      {"keysym the map lacks", {{kEuroUnicode, true}, {kEuroUnicode, false}}, {kEuroUnicode}},
      // Num Lock goes on and off as each keypad keysym needs, even with no
      // event from the server in between.
      {"keypad",
       {{XK_KP_1, true},
        {XK_KP_1, false},
        {XK_KP_End, true},
        {XK_KP_End, false},
        {XK_KP_2, true},
        {XK_KP_2, false}},
       {XK_KP_1, XK_KP_End, XK_KP_2}},
      {"keypad again",
       {{XK_KP_Home, true}, {XK_KP_Home, false}, {XK_KP_7, true}, {XK_KP_7, false}},
       {XK_KP_Home, XK_KP_7}},
      {"word",
       {{XK_h, true}, {XK_h, false}, {XK_I, true}, {XK_I, false}, {XK_1, true}, {XK_1, false}},
       {XK_h, XK_I, XK_1}},
  };
  for (bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "XKB" : "core keyboard");
    reopen(xkb);
    agentx11::SKeyboardX11 kb(*dm_);
    // Shows that reopen() had its effect; otherwise both rounds could run the same code path
    // unnoticed.
    ASSERT_EQ(kb.usesXkb(), xkb);
    kb.start();
    pump();
    for (const TypingCase& c : cases) {
      SCOPED_TRACE(c.name);
      client_->events.clear();
      for (const Key& k : c.keys)
        kb.keyEvent(k.keysym, k.down);
      pump();
      EXPECT_EQ(client_->typed(), c.typed);
      // Unlike typed(), these counts include modifiers, so a Shift or Num Lock that the agent
      // pressed on its own and did not let go shows up here.
      EXPECT_EQ(client_->count(KeyPress), client_->count(KeyRelease)) << "a key left down";
    }
    kb.stop();
  }
}

// False also when setxkbmap is not installed, since the shell then exits with a nonzero status;
// the caller skips the test in that case.
bool setLayout(const std::string& display, const char* layout) {
  std::string cmd = "DISPLAY=" + display + " setxkbmap -layout " + layout + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A German layout: the third level through ISO_Level3_Shift, and, as the
// second group beside a US one, the keys of the group the keyboard is in.
TEST_F(SInputX11Test, KeysymsOfOtherLevelsAndGroupsReachTheClient) {
  NEED_DISPLAY();
  struct Case {
    const char* name;
    const char* layout;
    int group;
  } cases[] = {{"German", "de", 0}, {"German as the second group", "us,de", 1}};
  // On the German layout at and EuroSign need the third level, ssharp has a key of its own, and z
  // and y have changed places against the US one. Looking in the wrong group or level would thus
  // give another keysym or none.
  const std::vector<Key> keys = {{XK_at, true},        {XK_at, false},    {XK_EuroSign, true},
                                 {XK_EuroSign, false}, {XK_ssharp, true}, {XK_ssharp, false},
                                 {XK_z, true},         {XK_z, false},     {XK_Y, true},
                                 {XK_Y, false}};
  const std::vector<KeySym> typed = {XK_at, XK_EuroSign, XK_ssharp, XK_z, XK_Y};
  // Made first: the new map and group reach it as events.
  agentx11::SKeyboardX11 kb(*dm_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!setLayout(x_.display(), c.layout)) ZEL_SKIP_MISSING() << "setxkbmap did not run";
    // Groups count from 0, so with "us,de" group 1 is the German one. The lock is made on the
    // client's connection, as a local user's switch would be, and the pump below lets the agent
    // hear of it.
    XkbLockGroup(client_->dpy, XkbUseCoreKbd, unsigned(c.group));
    XSync(client_->dpy, False);
    pump();
    // Counted after the layout is loaded, since the layout itself decides which rows are filled. A
    // keysym bound to a spare keycode during typing would make the later count smaller.
    int emptyBefore = int(emptyKeycodes().size());
    client_->events.clear();
    for (const Key& k : keys)
      kb.keyEvent(k.keysym, k.down);
    pump();
    EXPECT_EQ(client_->typed(), typed);
    EXPECT_EQ(int(emptyKeycodes().size()), emptyBefore) << "the layout's own keys were used";
  }
  kb.stop();
}

// The viewer's keysyms come cased already: a Caps Lock the local user put
// on must not turn them round.
TEST_F(SInputX11Test, ALocalCapsLockDoesNotChangeTheCaseOfTypedLetters) {
  NEED_DISPLAY();
  for (bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "XKB" : "core keyboard");
    reopen(xkb);
    agentx11::SKeyboardX11 kb(*dm_);
    kb.start();
    pump();
    KeyCode caps = XKeysymToKeycode(client_->dpy, XK_Caps_Lock);
    ASSERT_NE(caps, 0);
    // The client plays the local user here: one press and release of Caps Lock turns the lock on
    // at the server.
    XTestFakeKeyEvent(client_->dpy, caps, True, 0);
    XTestFakeKeyEvent(client_->dpy, caps, False, 0);
    XSync(client_->dpy, False);
    // Gives the keyboard the chance to learn of the lock before it has to type.
    pump();
    client_->events.clear();
    for (uint32_t ks : {uint32_t(XK_a), uint32_t(XK_B)}) {
      kb.keyEvent(ks, true);
      kb.keyEvent(ks, false);
    }
    pump();
    EXPECT_EQ(client_->typed(), (std::vector<KeySym>{XK_a, XK_B}));
    XkbStateRec state;
    XkbGetState(client_->dpy, XkbUseCoreKbd, &state);
    // The key toggles, so it is pressed only if the lock is still on. The next round needs it off,
    // because its own press is meant to turn it on.
    if (state.locked_mods & LockMask) {
      XTestFakeKeyEvent(client_->dpy, caps, True, 0);
      XTestFakeKeyEvent(client_->dpy, caps, False, 0);
      XSync(client_->dpy, False);
    }
  }
}

TEST_F(SInputX11Test, UnknownKeysymsTakeTheHighestEmptyKeycodesInTurn) {
  NEED_DISPLAY();
  // One pair for each round: what the first round binds is put into the server's map, so the
  // second needs keysyms that are not there yet.
  constexpr uint32_t kOthers[2][2] = {{kEuroUnicode, kCyrillicUnicode}, {0x1000417, 0x1000418}};
  for (bool xkb : {true, false}) {
    SCOPED_TRACE(xkb ? "XKB" : "core keyboard");
    reopen(xkb);
    // Taken before anything is typed, and sorted highest first, so empty[0] and empty[1] are the
    // keycodes the first two unknown keysyms should get.
    std::vector<int> empty = emptyKeycodes();
    ASSERT_GE(empty.size(), 2u);
    plattest::LogCapture log({"SKeyboardX11"});
    agentx11::SKeyboardX11 kb(*dm_);
    client_->events.clear();
    const uint32_t* ks = kOthers[xkb ? 0 : 1];
    // The first keysym comes back at the end to show that it is found in the map again and does
    // not use up a third keycode.
    for (uint32_t k : {ks[0], ks[1], ks[0]}) {
      kb.keyEvent(k, true);
      kb.keyEvent(k, false);
      // Pumping after each key lets the agent and the client take in the changed map before the
      // next one.
      pump();
    }
    EXPECT_EQ(client_->typed(), (std::vector<KeySym>{ks[0], ks[1], ks[0]}));
    EXPECT_EQ(pressedKeycode(0), empty[0]);
    EXPECT_EQ(pressedKeycode(1), empty[1]);
    EXPECT_EQ(pressedKeycode(2), empty[0]) << "a bound keysym is bound once";
    char line[100];
    snprintf(line, sizeof(line), "SKeyboardX11: Added unknown keysym 0x%x to keycode %d", ks[0],
             empty[0]);
    EXPECT_TRUE(log.has(line)) << log.all();
  }
}

// The server tells of the new binding only later: typing the keysym again
// before the agent hears of it must not bind it a second time.
TEST_F(SInputX11Test, AKeysymTypedAgainAtOnceKeepsItsNewKeycode) {
  NEED_DISPLAY();
  std::vector<int> empty = emptyKeycodes();
  agentx11::SKeyboardX11 kb(*dm_);
  for (int i = 0; i < 3; i++) {
    kb.keyEvent(kEuroUnicode, true);
    kb.keyEvent(kEuroUnicode, false);
  }
  pump();
  EXPECT_EQ(client_->typed(), (std::vector<KeySym>{kEuroUnicode, kEuroUnicode, kEuroUnicode}));
  // Three times typed, but only one empty row fewer.
  EXPECT_EQ(emptyKeycodes().size(), empty.size() - 1);
}

TEST_F(SInputX11Test, WithEveryKeycodeInUseAnUnknownKeysymIsLoggedAndIgnored) {
  NEED_DISPLAY();
  for (int kc : emptyKeycodes()) {
    // Any keysym that the test does not type would serve; it only has to make the row count as
    // used.
    KeySym ks = XK_F20;
    XChangeKeyboardMapping(client_->dpy, kc, 1, &ks, 1);
  }
  XSync(client_->dpy, False);
  ASSERT_TRUE(emptyKeycodes().empty());
  plattest::LogCapture log({"SKeyboardX11"});
  agentx11::SKeyboardX11 kb(*dm_);
  pump();
  client_->events.clear();
  kb.keyEvent(kEuroUnicode, true);
  kb.keyEvent(kEuroUnicode, false);
  // A known key after the ignored one shows that the keyboard goes on working.
  kb.keyEvent(XK_a, true);
  kb.keyEvent(XK_a, false);
  pump();
  EXPECT_EQ(client_->typed(), std::vector<KeySym>{XK_a});
  EXPECT_TRUE(log.has("SKeyboardX11: Keyboard mapping full - ignoring unknown keysym 0x10020ac"))
      << log.all();
}

// Keysyms outside the 29 bits of a KEYSYM would draw an X error that ends
// the agent.
TEST_F(SInputX11Test, KeysymsNoKeyCanCarryAreDropped) {
  NEED_DISPLAY();
  size_t empty = emptyKeycodes().size();
  agentx11::SKeyboardX11 kb(*dm_);
  // The values are NoSymbol, the first number above 29 bits (1 << 29 is 0x20000000), and all 32
  // bits set.
  for (uint32_t ks : {0u, 0x20000000u, 0xffffffffu}) {
    kb.keyEvent(ks, true);
    kb.keyEvent(ks, false);
  }
  // If one of the bad keysyms had broken the connection, this key would not arrive.
  kb.keyEvent(XK_z, true);
  kb.keyEvent(XK_z, false);
  pump();
  EXPECT_EQ(client_->typed(), std::vector<KeySym>{XK_z});
  EXPECT_EQ(emptyKeycodes().size(), empty);
}

TEST_F(SInputX11Test, ASecondPressWithoutReleaseSendsAReleaseFirst) {
  NEED_DISPLAY();
  agentx11::SKeyboardX11 kb(*dm_);
  kb.keyEvent(XK_a, true);
  kb.keyEvent(XK_a, true);
  kb.keyEvent(XK_a, false);
  pump();
  // The order is compared, not just the counts: two presses followed by two releases would give
  // the same totals.
  std::vector<int> types;
  for (const XEvent& ev : client_->events)
    if (ev.type == KeyPress || ev.type == KeyRelease) types.push_back(ev.type);
  EXPECT_EQ(types, (std::vector<int>{KeyPress, KeyRelease, KeyPress, KeyRelease}));
}

TEST_F(SInputX11Test, StopReleasesHeldKeysAndRestoresAutoRepeat) {
  NEED_DISPLAY();
  agentx11::SKeyboardX11 kb(*dm_);
  kb.keyEvent(XK_Shift_L, true);
  kb.keyEvent(XK_X, true);
  pump();
  // Exactly two presses: XK_X under the held Shift needs no further modifier from the agent.
  EXPECT_EQ(client_->count(KeyPress), 2);
  EXPECT_FALSE(autoRepeatOn());
  kb.stop();
  pump();
  EXPECT_EQ(client_->count(KeyRelease), 2);
  EXPECT_TRUE(autoRepeatOn());
}

// The waits add up like this: a is held for 5000 ms and released, b is released 2000 ms later, and
// 2999 ms after that repeat is still off. One more millisecond completes the 3000.
TEST_F(SInputX11Test, AutoRepeatIsOffWhileTypingAndBackThreeSecondsAfterTheLastRelease) {
  NEED_DISPLAY();
  struct Case {
    const char* name;
    bool userSwitchedOff;
  } cases[] = {{"on at the start", false}, {"switched off by the local user", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XKeyboardControl control;
    control.auto_repeat_mode = c.userSwitchedOff ? AutoRepeatModeOff : AutoRepeatModeOn;
    // Set before the keyboard is made, so that it finds the local user's choice and can return to
    // it.
    XChangeKeyboardControl(client_->dpy, KBAutoRepeatMode, &control);
    XSync(client_->dpy, False);
    zeltest::ScopedFakeClock clock;
    {
      // The inner block destroys the keyboard while the fake clock is still there.
      agentx11::SKeyboardX11 kb(*dm_);
      kb.keyEvent(XK_a, true);
      pump();
      EXPECT_FALSE(autoRepeatOn());
      clock.advanceMs(5000);
      pump();
      EXPECT_FALSE(autoRepeatOn()) << "held";
      kb.keyEvent(XK_a, false);
      clock.advanceMs(2000);
      pump();
      kb.keyEvent(XK_b, true);
      kb.keyEvent(XK_b, false);
      clock.advanceMs(2999);
      pump();
      EXPECT_FALSE(autoRepeatOn()) << "the last release restarts the wait";
      clock.advanceMs(1);
      pump();
      // What comes back is the state found at the start: on in the first case, still off in the
      // second.
      EXPECT_EQ(autoRepeatOn(), !c.userSwitchedOff);
    }
  }
}

// The pointer

struct PointerRecorder : agentx11::SPointerX11Callback {
  std::vector<plat::Point> positions;
  int localInput = 0;
  void cursorPosChanged(const plat::Point& pos) override { positions.push_back(pos); }
  void localInputSeen() override { localInput++; }
};

// Bit n of the mask is button n + 1, so 1 is the left button, 4 is button 3 and 8 is button 4, a
// wheel step. With relative set, pos is an offset from the present position.
struct Pointer {
  plat::Point pos;
  int mask;
  bool relative = false;
};

// The positions are root window coordinates, the same ones the viewer's events use.
struct Seen {
  int type;
  int button;  // or 0 for motion
  int x, y;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print the events when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.type << " " << s.button << " " << s.x << "," << s.y << "}";
}

// Keeps the order of arrival and drops other types, such as keys and mapping notices.
std::vector<Seen> pointerEvents(const std::vector<XEvent>& events) {
  std::vector<Seen> out;
  for (const XEvent& ev : events) {
    if (ev.type == MotionNotify)
      out.push_back({MotionNotify, 0, ev.xmotion.x_root, ev.xmotion.y_root});
    if (ev.type == ButtonPress || ev.type == ButtonRelease)
      out.push_back({ev.type, int(ev.xbutton.button), ev.xbutton.x_root, ev.xbutton.y_root});
  }
  return out;
}

TEST_F(SInputX11Test, PointerMovesAndClicksArriveWhereTheViewerPutThem) {
  NEED_DISPLAY();
  // In the relative case (50, 50) plus (10, -5) gives (60, 45). Where nothing should be injected,
  // a further move or click follows, so the test also sees that later events still arrive. Mask 3
  // presses buttons 1 and 2 in rising order and releases them the same way.
  struct Case {
    const char* name;
    std::vector<Pointer> events;
    std::vector<Seen> seen;
  } cases[] = {
      {"left click",
       {{{100, 200}, 0}, {{100, 200}, 1}, {{100, 200}, 0}},
       {{MotionNotify, 0, 100, 200}, {ButtonPress, 1, 100, 200}, {ButtonRelease, 1, 100, 200}}},
      {"drag with the right button",
       {{{10, 20}, 4}, {{30, 40}, 4}, {{30, 40}, 0}},
       {{MotionNotify, 0, 10, 20},
        {ButtonPress, 3, 10, 20},
        {MotionNotify, 0, 30, 40},
        {ButtonRelease, 3, 30, 40}}},
      {"wheel",
       {{{5, 5}, 8}, {{5, 5}, 0}},
       {{MotionNotify, 0, 5, 5}, {ButtonPress, 4, 5, 5}, {ButtonRelease, 4, 5, 5}}},
      {"two buttons at once",
       {{{7, 7}, 3}, {{7, 7}, 0}},
       {{MotionNotify, 0, 7, 7},
        {ButtonPress, 1, 7, 7},
        {ButtonPress, 2, 7, 7},
        {ButtonRelease, 1, 7, 7},
        {ButtonRelease, 2, 7, 7}}},
      {"relative move",
       {{{50, 50}, 0}, {{10, -5}, 0, true}},
       {{MotionNotify, 0, 50, 50}, {MotionNotify, 0, 60, 45}}},
      {"relative (0, 0) with the same mask injects nothing",
       {{{50, 50}, 0}, {{0, 0}, 0, true}, {{3, 3}, 0}},
       {{MotionNotify, 0, 50, 50}, {MotionNotify, 0, 3, 3}}},
      {"the same position again injects nothing",
       {{{50, 50}, 0}, {{50, 50}, 0}, {{3, 3}, 0}},
       {{MotionNotify, 0, 50, 50}, {MotionNotify, 0, 3, 3}}},
      // A viewer's mask may carry any bits: those of no button press nothing.
      {"bits beyond the buttons",
       {{{9, 9}, 0}, {{9, 9}, int(0xffffff00)}, {{9, 9}, 0}, {{9, 9}, 1}, {{9, 9}, 0}},
       {{MotionNotify, 0, 9, 9}, {ButtonPress, 1, 9, 9}, {ButtonRelease, 1, 9, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts at (0, 0), a place none of them moves to first, so the first move is a real
    // one and gives a MotionNotify. The warp's own motion is cleared away below.
    XWarpPointer(client_->dpy, 0, DefaultRootWindow(client_->dpy), 0, 0, 0, 0, 0, 0);
    pump();
    client_->events.clear();
    // Where the pointer now is, as if the desktop had started.
    PointerRecorder recorder;
    // A new object for each case, so no position or mask is carried over from the one before.
    agentx11::SPointerX11 pointer(dm_->display(), &recorder);
    pointer.start();
    for (const Pointer& p : c.events)
      pointer.pointerEvent(p.pos, p.mask, p.relative);
    pump();
    EXPECT_EQ(pointerEvents(client_->events), c.seen);
  }
}

TEST_F(SInputX11Test, ButtonsFollowThePointerMappingWhenAsked) {
  NEED_DISPLAY();
  unsigned char original[32];
  int n = XGetPointerMapping(client_->dpy, original, sizeof(original));
  // The cases write map[2], so there must be at least three physical buttons.
  ASSERT_GE(n, 3);
  struct Case {
    const char* name;
    int first, third;  // the mapping's entries for physical buttons 1 and 3
    const char* useMapping;
    // Entry i of the mapping is the logical number of physical button i + 1, and 0 turns it off.
    // Left-handed, the mapping starts 3, 2, 1: when it is used the agent presses physical button
    // 3, which the client sees as 1; when it is not, physical button 1 arrives as 3.
    int seenButton;  // what the client sees for the viewer's button 1, 0 for nothing
  } cases[] = {
      {"right-handed", 1, 3, "1", 1},
      {"left-handed, mapping used", 3, 1, "1", 1},
      {"left-handed, mapping not used", 3, 1, "0", 3},
      {"button 1 switched off", 0, 3, "1", 0},
      // Logical numbers go up to 255; those beyond the viewer's eight buttons
      // have no bit in its mask.
      {"button 1 as logical 40", 40, 3, "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char map[32];
    std::copy(original, original + n, map);
    map[0] = (unsigned char)c.first;
    map[2] = (unsigned char)c.third;
    // The server refuses with MappingBusy while a button to be changed is down, so a button left
    // pressed by the case before would fail here.
    ASSERT_EQ(XSetPointerMapping(client_->dpy, map, n), MappingSuccess);
    XSync(client_->dpy, False);
    zeltest::ScopedParam use("UsePointerMapping", c.useMapping);
    ASSERT_TRUE(use.ok());
    agentx11::SPointerX11 pointer(dm_->display(), nullptr);
    // Puts the pointer in place first; with this motion cleared, only button events remain to be
    // compared.
    pointer.pointerEvent({20, 20}, 0, false);
    pump();
    client_->events.clear();
    pointer.pointerEvent({20, 20}, 1, false);
    pointer.pointerEvent({20, 20}, 0, false);
    pump();
    std::vector<Seen> expected;
    if (c.seenButton)
      expected = {{ButtonPress, c.seenButton, 20, 20}, {ButtonRelease, c.seenButton, 20, 20}};
    EXPECT_EQ(pointerEvents(client_->events), expected);
  }
  // Gives the server its first mapping back after the last case.
  XSetPointerMapping(client_->dpy, original, n);
}

// Runs as a separate X client, so to the agent the move looks like a local user's. False also when
// xdotool is not installed.
bool moveWithXdotool(const std::string& display, int x, int y) {
  std::string cmd = "DISPLAY=" + display + " xdotool mousemove " + std::to_string(x) + " " +
                    std::to_string(y) + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(SInputX11Test, PollingReportsPositionsAndTellsTheLocalUsersMovesApart) {
  NEED_DISPLAY();
  // The period in milliseconds; each advance of 50 below makes one poll due.
  zeltest::ScopedParam poll("PollCursorTime", "50");
  ASSERT_TRUE(poll.ok());
  zeltest::ScopedFakeClock clock;
  // Declared before the pointer, which gets its address, and so destroyed after it.
  PointerRecorder seen;
  agentx11::SPointerX11 pointer(dm_->display(), &seen);
  // Where the pointer is at the start is reported at once.
  if (!moveWithXdotool(x_.display(), 70, 40)) ZEL_SKIP_MISSING() << "xdotool did not run";
  pointer.start();
  EXPECT_EQ(seen.positions, std::vector<plat::Point>{plat::Point(70, 40)});
  clock.advanceMs(50);
  pump();
  EXPECT_EQ(seen.positions.size(), 1u) << "nothing moved since the start";

  pointer.pointerEvent({300, 310}, 0, false);
  clock.advanceMs(50);
  pump();
  // The viewer's move is reported as a position too, but does not count as local input.
  EXPECT_EQ(seen.positions, (std::vector<plat::Point>{{70, 40}, {300, 310}}));
  EXPECT_EQ(seen.localInput, 0) << "the viewer's own move";

  ASSERT_TRUE(moveWithXdotool(x_.display(), 400, 420));
  clock.advanceMs(50);
  pump();
  EXPECT_EQ(seen.positions, (std::vector<plat::Point>{{70, 40}, {300, 310}, {400, 420}}));
  EXPECT_EQ(seen.localInput, 1);

  // Four periods with no movement.
  clock.advanceMs(200);
  pump();
  EXPECT_EQ(seen.positions.size(), 3u) << "a still pointer is not reported again";

  pointer.stop();
  ASSERT_TRUE(moveWithXdotool(x_.display(), 40, 42));
  // Ten periods long, so a poll still running would have reported (40, 42).
  clock.advanceMs(500);
  pump();
  EXPECT_EQ(seen.positions.size(), 3u) << "stopped";
  EXPECT_EQ(seen.localInput, 1);

  // A move while stopped is seen at the next start.
  pointer.start();
  EXPECT_EQ(seen.positions.back(), plat::Point(40, 42));
  pointer.stop();
}

TEST_F(SInputX11Test, PollCursorTimeZeroReportsOnlyTheStart) {
  NEED_DISPLAY();
  zeltest::ScopedParam poll("PollCursorTime", "0");
  ASSERT_TRUE(poll.ok());
  zeltest::ScopedFakeClock clock;
  PointerRecorder seen;
  agentx11::SPointerX11 pointer(dm_->display(), &seen);
  if (!moveWithXdotool(x_.display(), 30, 20)) ZEL_SKIP_MISSING() << "xdotool did not run";
  pointer.start();
  pointer.pointerEvent({300, 310}, 0, false);
  ASSERT_TRUE(moveWithXdotool(x_.display(), 400, 420));
  // Ten seconds in single passes: neither the viewer's move nor the local one may be reported when
  // the period is 0.
  for (int i = 0; i < 10; i++) {
    clock.advanceMs(1000);
    pump(1);
  }
  EXPECT_EQ(seen.positions, std::vector<plat::Point>{plat::Point(30, 20)});
  EXPECT_EQ(seen.localInput, 0);
}

}  // namespace
