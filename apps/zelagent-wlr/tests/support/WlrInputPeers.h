#pragma once

// The two ends of an input or clipboard test on a headless sway: the agent's
// side (a compositor connection with the seat and the input and clipboard
// managers bound, as the agent binds them) and zel_test_wlclient, whose
// printed events say what reached the desktop.
//
//   WlrAgentSide agent(sway);
//   WlTestClient client(sway);
//   client.waitFor("shown 1024 768", agent);

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "io/FdSelectManager.h"
#include "support/SwayHeadless.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace zeltest {

class WlrAgentSide {
 public:
  explicit WlrAgentSide(const SwayHeadless& sway) {
    std::string path = sway.socketPath();
    display_ = wl_display_connect(path.c_str());
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {global, globalRemove};
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
  }
  ~WlrAgentSide() {
    // Managers taken by the classes under test are theirs to destroy.
    if (pointerManager) zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
    if (clipboardManager) zwlr_data_control_manager_v1_destroy(clipboardManager);
    if (seat) wl_seat_destroy(seat);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }
  WlrAgentSide(const WlrAgentSide&) = delete;
  WlrAgentSide& operator=(const WlrAgentSide&) = delete;

  bool ok() const {
    return display_ && seat && pointerManager && keyboardManager && clipboardManager;
  }
  wl_display* display() const { return display_; }

  // Hands a manager over: the caller destroys it from now on.
  template <typename T>
  static T* take(T*& manager) {
    T* m = manager;
    manager = nullptr;
    return m;
  }

  // Dispatches what the compositor sent, and the loop's timers and
  // descriptors, for about ms milliseconds.
  void pump(int ms = 10) {
    wl_display_flush(display_);
    wl_display_roundtrip(display_);
    io::FdSelectManager::mainInstance().processEvents(ms);
  }

  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_data_control_manager_v1* clipboardManager = nullptr;

 private:
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* self = static_cast<WlrAgentSide*>(data);
    auto bind = [&](const wl_interface* iface, uint32_t want) {
      return wl_registry_bind(registry, name, iface, want < version ? want : version);
    };
    if (strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 7));
    } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
      self->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
          bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      self->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
      self->clipboardManager = static_cast<zwlr_data_control_manager_v1*>(
          bind(&zwlr_data_control_manager_v1_interface, 2));
    }
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
};

// zel_test_wlclient on the compositor, its lines read as they come.
class WlTestClient {
 public:
  WlTestClient(const SwayHeadless& sway, const std::string& picture = "pattern")
      : process_({ZEL_TEST_WLCLIENT, picture},
                 {{"XDG_RUNTIME_DIR", sway.runtimeDir()}, {"WAYLAND_DISPLAY", sway.display()}}) {}

  // Every whole line so far.
  std::vector<std::string> lines() {
    process_.poll();
    std::vector<std::string> out;
    const std::string& text = process_.out();
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }
  // Lines from index `from` on.
  std::vector<std::string> linesFrom(size_t from) {
    std::vector<std::string> all = lines();
    if (from >= all.size()) return {};
    return std::vector<std::string>(all.begin() + long(from), all.end());
  }
  size_t count() { return lines().size(); }

  // Pumps the agent side until a line from `from` on satisfies done, or
  // 10 s pass. The line's index, or -1.
  long waitFor(const std::function<bool(const std::string&)>& done, WlrAgentSide& agent,
               size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::vector<std::string> all = lines();
      for (size_t i = from; i < all.size(); i++)
        if (done(all[i])) return long(i);
      if (process_.exited()) return -1;
      agent.pump();
    }
    return -1;
  }
  long waitFor(const std::string& line, WlrAgentSide& agent, size_t from = 0) {
    return waitFor([&](const std::string& l) { return l == line; }, agent, from);
  }
  bool started() const { return process_.started(); }

 private:
  ClientProcess process_;
};

}  // namespace zeltest
