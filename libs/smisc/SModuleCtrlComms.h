#pragma once

// A server core's end of the control channel: the listening socket and the
// peer check ("verifyChannel"), the control requests, and single-parameter
// queries. Every module registers its readers with the core's
// io::CtrlComms, which admits only peers of the server's own effective uid
// or root.

#include <memory>

#include "io/MsgIpc.h"
#include "os/NamedPipeListener.h"
#include "plat/Timer.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace smisc {

class SModuleCtrlCommsListen : public score::SModule,
                               private plat::Timer::Callback,
                               private io::MsgIpc::Reader {
 public:
  // Opens the socket on the next pass of the event loop.
  explicit SModuleCtrlCommsListen(score::SModuleMgr* core);
  ~SModuleCtrlCommsListen() override;

  // Creates the listener; a failure is logged ("Not listening: %s") and
  // leaves the core without a control channel.
  void listen();
  const os::NamedPipeListener* getListener() const { return listener_.get(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  plat::Timer timer_{this};
  std::unique_ptr<os::NamedPipeListener> listener_;
};

// "disconnClient", "reload", "stop", "getConfig", "setConfig" and
// "getConnections".
class SModuleCtrlCommsMisc : public score::SModule, private io::MsgIpc::Reader {
 public:
  explicit SModuleCtrlCommsMisc(score::SModuleMgr* core);
  ~SModuleCtrlCommsMisc() override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
};

// "getParam".
class SModuleConfig : public score::SModule, private io::MsgIpc::Reader {
 public:
  explicit SModuleConfig(score::SModuleMgr* core);
  ~SModuleConfig() override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
};

// "CtrlCommsListen": one SModuleCtrlCommsListen per core.
class SFeatureCtrlCommsListen : public score::SFeature {
 public:
  explicit SFeatureCtrlCommsListen(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace smisc
