#pragma once

// The server as a capture agent's desktop sees it: every call the desktop
// makes on its server becomes a message to zelserver over the agent
// channel, and the server's messages become calls on the desktop. Event-loop
// thread only.
//
// What the server sends is input from another process: a message that is
// unknown, too long or malformed ends the channel (and so the agent, through
// the owner's serverDisconnected), never the agent's invariants.

#include <cstdint>

#include "agent/AgentProtocol.h"
#include "agent/SServer.h"
#include "io/IoAcceptor.h"
#include "io/MsgIpc.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"

namespace agent {

class SDesktop;

class SServerAgent : public SServer,
                     public io::IoAcceptor,
                     private io::MsgIpc::Callback,
                     private io::MsgIpc::Reader {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The server started (true) or stopped (false) the desktop.
    virtual void desktopStarted(bool started) = 0;
    // The server closed the channel; the desktop is already stopped.
    virtual void serverDisconnected() = 0;
  };

  // desktop, callback: not owned, outlive the proxy.
  SServerAgent(SDesktop* desktop, Callback* callback);
  // Stops a started desktop, detaches the log destination, closes the
  // channel.
  ~SServerAgent() override;

  // Takes the connection to the server (closing an earlier one without
  // telling the owner, stopping the desktop), sends "init" and
  // "initRectAndPf" in one flush and attaches the process's log destination.
  void ioAccept(io::IoPtr io) override;

  // The channel, for the agent's other readers ("SetXServerOwner" ...).
  io::MsgIpc& channel() { return ipc_; }
  bool isStarted() const { return started_; }
  // Writes one message of the agent's own (captureBroken ...); a failure is
  // logged and the message dropped.
  void send(const FromAgentMsg& msg, bool flush);

  // SServer.
  void setPixelBuffer(rfb::PixelBuffer* pb) override;
  void setColourMapEntries(int firstColour, int nColours) override;
  void serverCutText(uint32_t length, const char* text) override;
  void bell() override;
  bool isUpdateWanted() override { return updateRequested_; }
  void desktopFailure(const plat::Exception& error) override;
  void closeClients(const rfb::ConnClose& reason) override;
  void addUpdate(const rfb::UpdateInfo& info) override;
  void setCursor(const rfb::Cursor* cursor) override;
  void setCursorPos(const plat::Point& pos) override;
  void setName(const char* name) override;
  void localInputStarted() override;
  void setBlankRegion(const rfb::Region& region) override;

 private:
  // io::MsgIpc::Callback.
  void closed(io::MsgIpc* ipc) override;
  // io::MsgIpc::Reader: the seven server messages.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  void handle(const ToAgentMsg& msg);
  void start();
  void stopDesktop();
  void setParams(const AgentSetParams& msg);
  void attachLog(bool on);

  SDesktop* desktop_;   // not owned
  Callback* callback_;  // not owned
  io::MsgIpc ipc_;
  AgentMsgReader reader_;
  bool started_ = false;
  bool updateRequested_ = false;
  bool logAttached_ = false;

  // The last buffer announced. pb_ is forgotten when the desktop stops (it
  // may free it); the segment's identity is kept, so that the same segment
  // is not described twice to the same server.
  rfb::PixelBuffer* pb_ = nullptr;  // not owned
  rfb::Rect pbRect_;
  rfb::PixelFormat pbPf_;
  int64_t pbSegment_ = -1;  // plat::SharedMem::serial(), -1 for none

  rfb::Region lastBlank_;
};

}  // namespace agent
