#include "WaylandMgr.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <wayland-client.h>

#include "WlrKeyboardMgr.h"
#include "WlrPointerMgr.h"
#include "WlrScreenMgr.h"
#include "io/FdManager.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace wlr {

namespace {

plat::LogSrc vlog("WaylandMgr");

template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t version) {
  return static_cast<T*>(wl_registry_bind(registry, name, interface, version));
}

}  // namespace

WaylandMgr::WaylandMgr(io::FdManager& manager, Callback* callback,
                       WlrClipboardMgr::Callback* clipboard)
    : manager_(manager), callback_(callback), clipboardCallback_(clipboard) {
  static const wl_registry_listener listener = {onGlobal, onGlobalRemove};
  display_ = wl_display_connect(nullptr);
  if (!display_) {
    const char* name = getenv("WAYLAND_DISPLAY");
    throw plat::SystemExceptionFmt("cannot connect to Wayland display \"%s\"", errno,
                                   name ? name : "wayland-0");
  }
  // From here the destructor does not run on a failure: whatever was made
  // is released before the failure leaves.
  try {
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip(display_) < 0) throw plat::Exception("lost the compositor");

    if (!seat_) throw plat::Exception("No seat available");
    if (pointer_) pointer_->setSeat(seat_);
    if (keyboard_) keyboard_->setSeat(seat_);
    if (clipboard_) clipboard_->setSeat(seat_);

    if (!output_) throw plat::Exception("No output available");
    if (screen_) {
      try {
        screen_->capture(output_);
      } catch (plat::Exception& e) {
        vlog.error("first frame: %s", e.message());
      }
    }
    if (wl_display_roundtrip(display_) < 0 || lost_)
      throw plat::Exception("lost the compositor");
  } catch (...) {
    destroyBound();
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw;
  }
  fd_ = wl_display_get_fd(display_);
  manager_.registerHandler(this, true);
  manager_.setInterest(this, true, false, false, false, false);
  registered_ = true;
}

WaylandMgr::~WaylandMgr() {
  if (registered_) manager_.registerHandler(this, false);
  destroyBound();
  if (registry_) wl_registry_destroy(registry_);
  if (!lost_) {
    wl_display_flush(display_);
    wl_display_dispatch_pending(display_);
  }
  wl_display_disconnect(display_);
}

void WaylandMgr::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                          uint32_t version) {
  static_cast<WaylandMgr*>(data)->global(name, interface, version);
}

void WaylandMgr::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  static_cast<WaylandMgr*>(data)->globalRemove(name);
}

void WaylandMgr::global(uint32_t name, const char* interface, uint32_t version) {
  vlog.debug("global %u: %s version %u", name, interface, version);
  // Nothing may be raised through the library's dispatch.
  try {
    if (!strcmp(interface, wl_output_interface.name)) {
      if (output_) wl_output_destroy(output_);
      output_ = bind<wl_output>(registry_, name, &wl_output_interface, 1);
    } else if (!strcmp(interface, wl_shm_interface.name)) {
      if (shm_) wl_shm_destroy(shm_);
      shm_ = bind<wl_shm>(registry_, name, &wl_shm_interface, 1);
      if (screen_) screen_->setShm(shm_);
    } else if (!strcmp(interface, wl_seat_interface.name)) {
      if (seat_) wl_seat_destroy(seat_);
      seat_ = bind<wl_seat>(registry_, name, &wl_seat_interface, 7);
    } else if (!strcmp(interface, zwlr_screencopy_manager_v1_interface.name)) {
      screen_.reset();
      screen_ = std::make_unique<WlrScreenMgr>(
          display_,
          bind<zwlr_screencopy_manager_v1>(registry_, name, &zwlr_screencopy_manager_v1_interface,
                                           1),
          shm_);
    } else if (!strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name)) {
      pointer_.reset();
      pointer_ = std::make_unique<::WlrPointerMgr>(
          display_, bind<zwlr_virtual_pointer_manager_v1>(
                        registry_, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name)) {
      keyboard_.reset();
      keyboard_ = std::make_unique<WlrKeyboardMgr>(
          display_, bind<zwp_virtual_keyboard_manager_v1>(
                        registry_, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (!strcmp(interface, zwlr_data_control_manager_v1_interface.name)) {
      clipboard_.reset();
      clipboard_ = std::make_unique<WlrClipboardMgr>(
          display_,
          bind<zwlr_data_control_manager_v1>(registry_, name,
                                             &zwlr_data_control_manager_v1_interface, 2),
          clipboardCallback_);
    }
  } catch (plat::Exception& e) {
    vlog.error("%s: %s", interface, e.message());
  }
}

void WaylandMgr::globalRemove(uint32_t name) {
  // Nothing is re-bound: without its globals the agent cannot capture, and
  // a new agent binds what the compositor offers then.
  vlog.error("the compositor removed global %u", name);
  destroyBound();
  lost_ = true;
  // During construction the failure is raised instead.
  if (registered_ && callback_) callback_->compositorLost("the compositor removed a global");
}

void WaylandMgr::destroyBound() {
  clipboard_.reset();
  pointer_.reset();
  keyboard_.reset();
  screen_.reset();
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (output_) wl_output_destroy(output_);
  seat_ = nullptr;
  shm_ = nullptr;
  output_ = nullptr;
}

void WaylandMgr::flush() {
  if (lost_) return;
  if (wl_display_dispatch_pending(display_) < 0) {
    connectionLost();
    return;
  }
  if (wl_display_flush(display_) < 0) {
    // A full socket: the rest goes when it drains.
    if (errno == EAGAIN) {
      manager_.setInterest(this, true, true, false, false, false);
      return;
    }
    connectionLost();
  }
}

void WaylandMgr::readable() {
  if (lost_) return;
  // Never waits: a capture earlier in this pass may have read what woke
  // the loop.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) {
      connectionLost();
      return;
    }
  }
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) {
    wl_display_cancel_read(display_);
  } else if (wl_display_read_events(display_) < 0) {
    connectionLost();
    return;
  }
  if (wl_display_dispatch_pending(display_) < 0) connectionLost();
}

void WaylandMgr::writable() {
  if (lost_) return;
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) connectionLost();
    return;
  }
  manager_.setInterest(this, true, false, false, false, false);
}

void WaylandMgr::connectionLost() {
  lost_ = true;
  const int err = wl_display_get_error(display_);
  if (registered_) manager_.setInterest(this, false, false, false, false, false);
  vlog.error("lost the connection to the compositor: %s", strerror(err ? err : EPIPE));
  if (registered_ && callback_) callback_->compositorLost("lost the connection to the compositor");
}

}  // namespace wlr
