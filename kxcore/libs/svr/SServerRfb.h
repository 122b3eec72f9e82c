#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "agent/SServer.h"
#include "io/Blacklist.h"
#include "io/IdleHeapTrim.h"
#include "io/IoAcceptor.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Point.h"
#include "plat/Timer.h"
#include "svr/ConnNotifier.h"
#include "svr/ConnRegistry.h"
#include "svr/CursorState.h"
#include "svr/InputRouter.h"
#include "svr/LoginCap.h"
#include "svr/SConnServer.h"
#include "svr/SharedDesktop.h"
#include "svr/SharedEncodes.h"
#include "svr/UpdatePass.h"

namespace aud {
class AudioSource;
}
namespace io {
class LoopWorkers;
class TaskPool;
}
namespace kxauth {
class SAuthProtoFactory;
}
namespace plat {
class BoolParameter;
class IntParameter;
class LogSrc;
}  // namespace plat
namespace rfb {
class Extension;
class InputFilter;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace agent {
class SDesktop;
}  // namespace agent

namespace svr {

class QueryConnHandler;
class SConn;
class SecPhaseHandler;
class SServerRfbCallback;

// The RFB server of one desktop: owns one SConn per viewer, starts the
// desktop with the first authenticated viewer and stops it after the last,
// runs the update pass of its scheduler when the desktop's changes or the
// cursor came, and hands the viewers' input, through the input filters, to
// the desktop. Event-loop thread only.
class SServerRfb : public agent::SServer,
                   public io::IoAcceptor,
                   private plat::Timer::Callback,
                   private plat::ParameterChangedCallback {
 public:
  // desktop and the managers: not owned; outlive the server.
  SServerRfb(const char* name, agent::SDesktop* desktop, rfb::SSecTypeFactoryMgr* secTypes,
             rfb::SCipherFactoryMgr* ciphers, kxauth::SAuthProtoFactory* auth,
             bool generation6 = false);
  ~SServerRfb() override;

  // SServer
  void setPixelBuffer(rfb::PixelBuffer* pb) override;
  void setColourMapEntries(int firstColour, int nColours) override;
  void serverCutText(uint32_t length, const char* text) override;
  void bell() override;
  bool isUpdateWanted() override;
  void desktopFailure(const plat::Exception& error) override;
  void closeClients(const rfb::ConnClose& reason) override;
  void addUpdate(const rfb::UpdateInfo& info) override;
  bool beginCompare(const rfb::UpdateInfo& info) override;
  bool compareNow(const rfb::UpdateInfo& info) override;
  bool addUpdateAsync(const rfb::UpdateInfo& info) override;
  void desktopIdle() override;
  // Whether the pass after an update's comparison waits for the desktop to
  // be idle.
  bool passOwed() const { return passOwed_; }
  void settleFrame() override;
  void frameAvailable() override;
  void desktopInputTaken() override;
  void setCursor(const rfb::Cursor* cursor) override;
  void setCursorPos(const plat::Point& pos) override;
  void setName(const char* name) override;
  void localInputStarted() override;
  void setBlankRegion(const rfb::Region& region) override;

  // Updates of generation-3 viewers are encoded on this many threads of
  // the server's own (0: on the loop), and viewers' large writes go out
  // from as many more. Before the first connection only.
  void setUpdateThreads(int threads);

  // io::IoAcceptor: takes a viewer connection (owned from now on).
  void ioAccept(io::IoPtr accepted) override;

  void registerConnObserver(rfb::Extension* ext, bool add);
  // Filters run in registration order before the desktop. Not owned.
  void registerInputFilter(rfb::InputFilter* filter, bool add);
  void disconnectClients(const char* peerEndpoint, const char* localEndpoint,
                         const rfb::ConnClose& reason);
  void closeClientsExcept(const rfb::ConnClose& reason, SConn* except);
  std::vector<SConn*> getAuthenticatedConns() const;
  int authenticatedCount() const;
  SConn* findConnection(io::Io* io) const;
  // Connections not yet deleted, closing ones included.
  size_t connectionCount() const { return registry_.size(); }
  // What connections with the same settings shared of their updates.
  const SharedEncodes& sharedEncodes() const { return shared_; }

  // Observers: not owned.
  void addConnObserver(ConnNotifier::Callback* cb) { registry_.observers.push_back(cb); }
  void removeConnObserver(ConnNotifier::Callback* cb);
  void setCallback(SServerRfbCallback* cb) { context_.callback = cb; }
  SServerRfbCallback* getCallback() const { return context_.callback; }
  void setQueryConnHandler(QueryConnHandler* h) { context_.queryHandler = h; }
  QueryConnHandler* getQueryConnHandler() const { return context_.queryHandler; }
  void setSecPhaseHandler(SecPhaseHandler* h) { context_.secPhaseHandler = h; }
  SecPhaseHandler* getSecPhaseHandler() const { return context_.secPhaseHandler; }

  // The desktop's sound for the viewers' audio tracks (not owned), or null.
  // Every connection follows at once, so the old source is unused when this
  // returns.
  void setAudioSource(aud::AudioSource* source);
  aud::AudioSource* audioSource() const { return desktop_.audioSource(); }
  rfb::PixelBuffer* pixelBuffer() const { return desktop_.pixelBuffer(); }
  const char* name() const { return desktop_.name(); }
  bool desktopStarted() const { return desktop_.started(); }
  // The connection whose input is being delivered, during one input call.
  SConn* inputSource() const { return input_.inputSource(); }
  // The connection whose buttons are down, or null.
  SConn* pointerOwner() const { return input_.pointerOwner(); }
  io::Blacklist& blacklist() { return blacklist_; }
  const LoginCap& loginCap() const { return loginCap_; }
  // Attempts that reached the security phase, and those that authenticated,
  // since the server started.
  int securityStartedCount() const { return registry_.securityStarted; }
  int authenticatedTotal() const { return registry_.authenticated; }

  static plat::IntParameter& localInputPriorityTimeParam();
  static plat::BoolParameter& acceptPointerEventsParam() {
    return SConnServer::acceptPointerEventsParam();
  }
  static plat::BoolParameter& acceptKeyEventsParam() {
    return SConnServer::acceptKeyEventsParam();
  }
  static plat::BoolParameter& acceptCutTextParam() { return SConnServer::acceptCutTextParam(); }
  static plat::BoolParameter& sendCutTextParam() { return SConnServer::sendCutTextParam(); }
  static plat::LogSrc& connectionsLog() { return SConnServer::connectionsLog(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // What follows a connection's deletion: the pointer it held goes up, the
  // desktop stops after the last authenticated viewer, and after the last
  // connection the memory freed is given back after a while.
  void connectionRemoved(const SConn* gone);
  // The pass after a comparison begun by addUpdateAsync: not amid the
  // desktop's own clients' requests.
  void passAfterComparison();

  io::Blacklist blacklist_;
  LoginCap loginCap_;  // outlives the connections, which release their counts
  // Before the workers, whose jobs use it: it goes after them.
  std::unique_ptr<io::TaskPool> encodePool_;
  // Outlives the connections, whose jobs it runs.
  std::unique_ptr<io::LoopWorkers> workers_;
  // Shared with the connections' descriptors, which may outlive the server
  // while they shut down.
  std::shared_ptr<io::LoopWorkers> sendWorkers_;
  // Before the connections, whose senders it calls: it goes after them.
  UpdatePass pass_;
  ConnRegistry registry_;
  SharedDesktop desktop_;
  InputRouter input_;
  CursorState cursor_;
  SharedEncodes shared_;
  SConnServer context_;
  plat::Timer cursorTimer;
  io::IdleHeapTrim idleTrim_;
  bool passOwed_ = false;
  int owedChecks_ = 0;  // busy desktops the owed pass met
  plat::Timer owedPassTimer_;
};

}  // namespace svr
