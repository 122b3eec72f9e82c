#pragma once

// The wlroots desktop shared end to end: zelserver-x11 in user mode running
// the real zelagent-wlr on a headless sway, and the tests' viewer over
// loopback TCP with the classic password. The agent's restart takes real
// time (5 s), so waits are real and bounded.
//
//   zeltest::SwayHeadless sway;
//   wlrtest::SharingServer server(sway);
//   ASSERT_TRUE(server.logged("SDesktopAgent: agent connected"));
//   wlrtest::Viewer v(server.port());
//   v.handshake(wlrtest::kPassword); v.init();

#include <chrono>
#include <string>
#include <vector>

#include "ProgramTestUtil.h"
#include "SharingServer.h"
#include "SharingViewer.h"
#include "support/GrimShot.h"
#include "support/SwayHeadless.h"

namespace wlrtest {

using Clock = std::chrono::steady_clock;

using programtest::freePort;
using programtest::kPassword;
using programtest::readFile;

// zelserver-x11 sharing the compositor's output through zelagent-wlr, in
// the compositor's session.
class SharingServer : public programtest::SharingServer {
 public:
  explicit SharingServer(const zeltest::SwayHeadless& sway,
                         const std::vector<std::string>& extra = {})
      : programtest::SharingServer({.dirTemplate = "/tmp/zelwlrshareXXXXXX",
                                    .agentName = "zelagent-wlr",
                                    .agentPath = ZEL_AGENT_WLR,
                                    .args = {"_AgentExe=zelagent-wlr"},
                                    .env = {{"XDG_RUNTIME_DIR", sway.runtimeDir()},
                                            {"WAYLAND_DISPLAY", sway.display()}},
                                    .unset = {"DISPLAY"}},
                                   extra) {}
};

using Viewer = programtest::SharingViewer;

}  // namespace wlrtest
