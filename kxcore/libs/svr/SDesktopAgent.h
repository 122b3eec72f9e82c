#pragma once

// The desktop of the service-mode server: a proxy for the capture agent,
// another process that owns the real display. Every desktop call becomes a
// message to the agent, and every message of the agent a call of the
// server. The frame buffer is the agent's shared-memory segment, seen
// through a buffer that hides the areas the agent asks to blank; while no
// agent is there it is a black screen with a failure text.

#include <memory>

#include "agent/AgentProtocol.h"
#include "agent/SDesktop.h"
#include "io/MsgIpc.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Timer.h"
#include "rfb/Region.h"
#include "svr/AgentMgr.h"

namespace plat {
class Configuration;
}
namespace rfb {
class BlankablePixelBuffer;
class PixelBuffer;
}  // namespace rfb

namespace svr {

class AgentPixelBuffer;

class SDesktopAgent : public agent::SDesktop,
                      public AgentMgr::Proxy,
                      private io::MsgIpc::Callback,
                      private io::MsgIpc::Reader,
                      private plat::Timer::Callback,
                      private plat::ParameterChangedCallback {
 public:
  // How long a frame buffer without a usable segment is kept before the
  // agent is dropped, and how long after the agent went the failure screen
  // replaces its last picture.
  static constexpr int kPixelBufferTimeoutMs = 1000;
  static constexpr int kAgentClosedTimeoutMs = 3000;

  // manager: not owned; outlives this; the proxy registers with it.
  // params: the agent's parameters ("Agent"), not owned, or null.
  SDesktopAgent(AgentMgr* manager, plat::Configuration* params);
  ~SDesktopAgent() override;

  // SDesktop.
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;
  void start(agent::SServer* server) override;
  void stop() override;
  void framebufferUpdateRequest() override;
  rfb::Rect getDesktopRect() override;
  // False from a start until the agent's first frame is in the buffer.
  bool frameReady() override { return !frameAwaited_; }

  // AgentMgr::Proxy: a connection that passed the version check.
  void ioAccept(io::IoPtr io) override;
  void disconnect() override;
  io::MsgIpc& agentIpc() override { return channel_; }

  // What the server is given; valid until the next frame buffer.
  rfb::PixelBuffer* visibleBuffer();

 private:
  // MsgIpc::Callback: the agent's connection ended.
  void closed(io::MsgIpc* ipc) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  bool handleTimeout(plat::Timer* timer) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  void handle(const agent::AgentInitRectAndPf& m);
  void handle(const agent::AgentSetPixelBuffer& m);
  void handle(const agent::AgentSetColourMapEntries& m);
  void handle(const agent::AgentServerCutText& m);
  void handle(const agent::AgentBell& m);
  void handle(const agent::AgentDesktopFailure& m);
  void handle(const agent::AgentCloseClients& m);
  void handle(const agent::AgentFbUpdate& m);
  void handle(const agent::AgentSetCursorImage& m);
  void handle(const agent::AgentSetCursorPos& m);
  void handle(const agent::AgentLocalInput& m);
  void handle(const agent::AgentSetBlankRegion& m);
  // The messages this proxy does not read (other readers take them).
  template <typename Other>
  void handle(const Other&) {}

  // Sends, logging a failure as "<name>: <error>".
  void send(const agent::ToAgentMsg& msg);
  void sendStart();
  void setAllParams();
  void replaceFrameBuffer(std::unique_ptr<AgentPixelBuffer> fb);
  void drawFailureScreen();
  void detachAgent();

  AgentMgr* manager_;                 // not owned
  agent::SServer* server_ = nullptr;  // not owned; set while started
  plat::Configuration* params_;       // not owned; may be null
  io::MsgIpc channel_;
  agent::AgentMsgReader reader_;
  std::unique_ptr<AgentPixelBuffer> fb_;
  std::unique_ptr<rfb::BlankablePixelBuffer> visible_;  // over fb_
  rfb::Region blank_;
  plat::Timer pixelBufferTimer_;
  plat::Timer agentClosedTimer_;
  // The agent was told to start and has not given its frame yet: until
  // then the buffer holds black or the previous session's picture.
  bool frameAwaited_ = false;
};

}  // namespace svr
