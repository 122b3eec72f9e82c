#pragma once

// The X11 capture agent: the desktop of the X display, the server proxy
// with the clipboard, and the segment owner the server asks for.

#include <sys/ipc.h>

#include <cstdint>

#include "AgentMonitorSelect.h"
#include "AgentServerX11.h"
#include "AgentShmPermGetter.h"
#include "DisplayMode.h"
#include "SDesktopX11.h"
#include "io/IoPtr.h"

namespace tx {
class TXDisplayManager;
}

namespace agentx11 {

class AgentAppX11 : public SDesktopX11::Callback, private AgentDisplayMode::Desktop {
 public:
  // dm: the open display; not owned, outlives the application. io: the
  // connection to the server.
  AgentAppX11(tx::TXDisplayManager& dm, io::IoPtr io);
  ~AgentAppX11() override;
  AgentAppX11(const AgentAppX11&) = delete;
  AgentAppX11& operator=(const AgentAppX11&) = delete;

  SDesktopX11& desktop() { return desktop_; }
  AgentServerX11& server() { return server_; }
  AgentDisplayMode& displayMode() { return displayMode_; }

  // SDesktopX11::Callback.
  void monitorsUpdated(const std::vector<rfb::MonitorInfo>& monitors, const char* parameterText,
                       const char* monitorName) override;
  void clientCutText(uint32_t length, const char* text) override;
  void captureBroken(bool broken) override;
  const struct ipc_perm* getShmPerm() override;

 private:
  void displayModeUnchanged() override;

  // Built in this order, destroyed in the reverse.
  SDesktopX11 desktop_;
  AgentServerX11 server_;
  AgentShmPermGetter shmPerm_;
  AgentDisplayMode displayMode_;
  AgentMonitorSelect monitorSelect_;
};

}  // namespace agentx11
