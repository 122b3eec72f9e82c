#pragma once

// The wlroots agent's connection to its compositor: the display, the
// globals it binds (one output, wl_shm, one seat, screencopy, the virtual
// pointer and keyboard managers, data control) and the objects built on
// them. Its descriptor is watched on the thread's event loop. Event-loop
// thread only.

#include <cstdint>
#include <memory>

#include "io/FdHandler.h"
#include "WlrClipboardMgr.h"

struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_seat;
struct wl_shm;

namespace io {
class FdManager;
}

class WlrPointerMgr;

namespace wlr {

class WlrKeyboardMgr;
class WlrScreenMgr;

class WaylandMgr : private io::FdHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The compositor closed the connection, or removed a global (every
    // compositor object is gone then). why: what happened.
    virtual void compositorLost(const char* why) = 0;
  };

  // Connects to the compositor of WAYLAND_DISPLAY (in XDG_RUNTIME_DIR),
  // binds its globals, sets up input and clipboard on the seat and asks for
  // the first frame, so that a frame description exists when this returns.
  // Raises plat::Exception ("No seat available", "No output available", a
  // failed connection, a keyboard that cannot be set up). manager, callback,
  // clipboard: not owned; outlive this.
  WaylandMgr(io::FdManager& manager, Callback* callback, WlrClipboardMgr::Callback* clipboard);
  ~WaylandMgr() override;
  WaylandMgr(const WaylandMgr&) = delete;
  WaylandMgr& operator=(const WaylandMgr&) = delete;

  // Sends what is queued and dispatches what was read: each loop pass
  // before it waits.
  void flush();

  wl_display* display() const { return display_; }
  wl_output* output() const { return output_; }
  // Null when the compositor lacks the global (or after it was removed).
  WlrScreenMgr* screen() const { return screen_.get(); }
  ::WlrPointerMgr* pointer() const { return pointer_.get(); }
  WlrKeyboardMgr* keyboard() const { return keyboard_.get(); }
  WlrClipboardMgr* clipboard() const { return clipboard_.get(); }
  bool lost() const { return lost_; }

 private:
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
  void global(uint32_t name, const char* interface, uint32_t version);
  void globalRemove(uint32_t name);
  void destroyBound();
  void connectionLost();

  // io::FdHandler.
  void readable() override;
  void writable() override;

  io::FdManager& manager_;                          // not owned
  Callback* callback_;                              // not owned
  WlrClipboardMgr::Callback* clipboardCallback_;    // not owned
  wl_display* display_ = nullptr;                   // owned
  wl_registry* registry_ = nullptr;                 // owned
  wl_output* output_ = nullptr;                     // owned
  wl_shm* shm_ = nullptr;                           // owned
  wl_seat* seat_ = nullptr;                         // owned
  std::unique_ptr<WlrScreenMgr> screen_;
  std::unique_ptr<::WlrPointerMgr> pointer_;
  std::unique_ptr<WlrKeyboardMgr> keyboard_;
  std::unique_ptr<WlrClipboardMgr> clipboard_;
  bool lost_ = false;
  bool registered_ = false;
};

}  // namespace wlr
