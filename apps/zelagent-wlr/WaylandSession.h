#pragma once

// Finding the Wayland session of the console for an agent run as root: the
// Xwayland server of the session listens in the X socket directory; its
// process's environment names the session's runtime directory, which holds
// the compositor's socket.

#include <string>

namespace wlr {

struct WaylandSession {
  std::string runtimeDir;  // XDG_RUNTIME_DIR
  std::string display;     // WAYLAND_DISPLAY, "wayland-N"
};

// x11Dir: "/tmp/.X11-unix" or a folder laid out like it; procDir: "/proc"
// or a tree laid out like it. Raises plat::Exception "WAYLAND_DISPLAY not
// set" when no entry leads to a compositor socket.
WaylandSession findWaylandSession(const std::string& x11Dir = "/tmp/.X11-unix",
                                  const std::string& procDir = "/proc");

}  // namespace wlr
