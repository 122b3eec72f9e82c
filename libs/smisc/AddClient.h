#pragma once

// Reverse connections: the server connects out to a listening viewer (port
// 5500 by default) through the proxy-aware connector and serves it as if
// it had connected in, without authentication or the desktop user's
// consent. Started by "-iconnect HOST[::PORT]" at start-up, by
// "-connect HOST[::PORT]" over the control channel of a running server, or
// by the UI program's "addClient".

#include <memory>
#include <string>
#include <vector>

#include "io/IoConnected.h"
#include "io/MsgIpc.h"
#include "plat/Timer.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace io {
class IoConnector;
}
namespace plat {
class BoolParameter;
}

namespace smisc {

// DisableAddNewClient.
plat::BoolParameter& disableAddNewClientParam();

struct AddClientTarget {
  std::string host;
  int port;
};

class SModuleAddClient : public score::SModule,
                         private io::MsgIpc::Reader,
                         private io::IoConnected,
                         private plat::Timer::Callback {
 public:
  // targets: the start-up targets, attempted once; not owned.
  SModuleAddClient(score::SModuleMgr* core, const std::vector<AddClientTarget>* targets);
  ~SModuleAddClient() override;

  // Tells the UI whether it may offer connecting to a viewer.
  void updateStatus(score::SModuleMgr* core) override;

  size_t pendingCount() const { return pending_.size(); }

 private:
  struct Attempt {
    std::unique_ptr<io::IoConnector> connector;
    io::MsgIpc* requester;  // not owned; null for start-up targets
  };

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;
  void connected(io::IoConnector* connector, io::IoPtr io) override;
  void connectFailed(io::IoConnector* connector, const plat::Exception& e) override;
  bool handleTimeout(plat::Timer* timer) override;

  // Raises when the address does not parse or no connector can be made.
  void start(const char* address, io::MsgIpc* requester);
  // Raises when no connector can be made.
  void connectTo(const std::string& host, int port, io::MsgIpc* requester);
  // The attempt of connector, taken out of the list; its connector is
  // deleted on the next pass (it may be calling us).
  io::MsgIpc* finish(io::IoConnector* connector, bool* found);
  void answer(io::MsgIpc* requester, const char* error);
  void sendEnable(bool enabled);

  const std::vector<AddClientTarget>* targets_;  // not owned
  std::vector<Attempt> pending_;
  std::vector<std::unique_ptr<io::IoConnector>> finished_;
  io::MsgIpc* ui_;  // not owned; null once it went
  plat::Timer startTimer_{this};
  plat::Timer reapTimer_{this};
};

class FeatureAddClient : public score::SFeature {
 public:
  explicit FeatureAddClient(score::SFeatureManager* manager);
  // "-connect" asks the running server and ends the process (status 0 when
  // the viewer was reached); "-iconnect" notes a start-up target.
  bool processArg(score::ArgCursor& cursor) override;
  void printCommandUsage(FILE* out, bool all) override;
  void printOptionUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  const std::vector<AddClientTarget>& targets() const { return targets_; }

  // The running server's answer to "addClient" for address: raises its
  // error.
  static void connect(const char* address);

 private:
  std::vector<AddClientTarget> targets_;
};

}  // namespace smisc
