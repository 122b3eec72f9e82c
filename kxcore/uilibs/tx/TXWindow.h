#pragma once

// A window of the toolkit: it hears the events the display manager routes to
// it, owns selections and serves them as text, and reads the replies to the
// conversions it asks for. The agents use 1x1 unmapped override-redirect
// top-level windows. Also the property helpers, the X server time, the
// pointer position and the display number.

#include <X11/Xlib.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "plat/MBuf.h"
#include "plat/Point.h"
#include "tx/TXDisplayManager.h"

namespace tx {

// A property's value as XGetWindowProperty returned it.
struct Property {
  Atom type = 0;  // None when the property does not exist
  int format = 0;
  unsigned long nitems = 0;
  unsigned long bytesAfter = 0;
  std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
  // The items as 32-bit values (Xlib hands them over as longs); null unless
  // the format is 32.
  const long* longs() const {
    return format == 32 ? reinterpret_cast<const long*>(data.get()) : nullptr;
  }
};

// Reads at most maxUnits 32-bit units from offset 0, deleting the property
// when asked (X deletes it only when all of it was read). reqType
// AnyPropertyType takes any type. True when it exists with that type.
inline constexpr long kMaxPropertyRead = 65536;  // 256 KiB
bool getProperty(Display* dpy, Window w, Atom prop, Atom reqType, bool deleteIt, Property* out,
                 long maxUnits = kMaxPropertyRead);
// One 32-bit value of that type.
bool getProperty32(Display* dpy, Window w, Atom prop, Atom reqType, long* value);
// Replaces the property.
void setProperty(Display* dpy, Window w, Atom prop, Atom type, int format, const void* data,
                 int nitems);

// The X server's current time: a zero-length append to a property of a
// window of the toolkit, whose PropertyNotify carries it.
Time serverTime(TXDisplayManager& dm);
// The pointer on the root window; (-1, -1) when it is on another screen.
plat::Point pointerPosition(TXDisplayManager& dm);
// N of "host:N.S"; -1 when the text has no number there.
int displayNumber(const char* displayString);

class TXWindow {
 public:
  // The chunks of a selection too large to take are still being drained.
  bool drainingLargeSelection() const { return incrProperty_ != 0; }
  // dm: not owned; outlives the window. parent: null for a top-level window.
  TXWindow(TXDisplayManager& dm, int width, int height, TXWindow* parent = nullptr,
           int borderWidth = 0, bool overrideRedirect = false, bool createNow = true);
  virtual ~TXWindow();
  TXWindow(const TXWindow&) = delete;
  TXWindow& operator=(const TXWindow&) = delete;

  // Once, when not created by the constructor.
  void create();

  TXDisplayManager& displayManager() const { return dm_; }
  Display* display() const { return dm_.display(); }
  Window win() const { return win_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool mapped() const { return mapped_; }
  bool focused() const { return focused_; }

  // PropertyChangeMask and FocusChangeMask stay selected whatever is added.
  void addEventMask(long mask);

  // The window's handlers are offered its events, most recent first, until
  // one consumes the event. handler: not owned; outlives its registration.
  void addHandler(TXEventHandler* handler, bool on);

  // An event of this window, from the display manager's dispatch.
  void handleEvent(XEvent* ev);

  // Stores the text (null: none) as the current text, writes it to cut
  // buffer 0 as ISO 8859-1 and owns PRIMARY and CLIPBOARD with it.
  void setSelectionText(uint32_t length, const char* text, Time time);
  // True when the server confirms the window as owner.
  bool ownSelection(Atom selection, Time time);
  bool ownsSelection(Atom selection) const { return selections_.count(selection) != 0; }

 protected:
  virtual void geometryChanged() {}
  virtual void resized() {}
  virtual void mapChanged(bool /*mapped*/) {}
  virtual void focusChanged(bool /*focused*/) {}
  virtual void closeRequested() {}
  // The reply to a conversion this window asked for. property is None when
  // the owner refused; otherwise value holds what was read (an incremental
  // transfer reads as an empty 8-bit UTF8_STRING).
  virtual void selectionReply(const XSelectionEvent& /*ev*/, const Property& /*value*/) {}
  // Writes the answer to a request for a selection the window owns into the
  // requestor's property; false refuses.
  virtual bool selectionRequest(const XSelectionRequestEvent& ev, Atom property);

  // The current text, NUL-terminated; null when there is none. Its length
  // without the NUL in *length.
  const char* selectionText(uint32_t* length) const;
  // Replaces (and wipes) the current text; null clears it.
  void replaceSelectionText(uint32_t length, const char* text);

 private:
  void serveRequest(const XSelectionRequestEvent& req);
  void readReply(const XSelectionEvent& ev);
  void dropSelection(Atom selection);

  TXDisplayManager& dm_;
  Window parentWin_;
  Window win_ = 0;
  int width_, height_, borderWidth_;
  long eventMask_;
  bool overrideRedirect_;
  bool mapped_ = false;
  bool focused_ = false;
  std::vector<TXEventHandler*> handlers_;  // not owned
  std::map<Atom, Time> selections_;        // owned, with the time of ownership
  plat::MBuf<char> text_;                  // NUL-terminated, wiped when replaced; empty: none
  Atom incrProperty_ = 0;                  // being drained, None when not
};

}  // namespace tx
