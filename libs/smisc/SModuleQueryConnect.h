#pragma once

// Query-connect: the desktop user accepts, rejects or restricts each new
// viewer through the UI program started as "zelserverui -QueryConnectApp
// <mode>" on its own channel "QueryConnect". At most one connection per core
// is asked about at a time.

#include <cstdint>
#include <string>

#include "io/MsgIpc.h"
#include "kxauth/Permissions.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/UserHelper.h"
#include "svr/QueryConnHandler.h"

namespace plat {
class BoolParameter;
class IntParameter;
class StringParameter;
}  // namespace plat

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace smisc {

// The parameters, read at their current value at each use.
plat::BoolParameter& queryConnectParam();
plat::IntParameter& queryConnectTimeoutParam();
plat::StringParameter& queryConnectMessageParam();
plat::StringParameter& queryTimeoutRightsParam();
plat::BoolParameter& queryOnlyIfLoggedOnParam();
plat::BoolParameter& queryOfferViewOnlyParam();

// The body of "start". Texts longer than their field are cut on a UTF-8
// character boundary: names and labels at 255 bytes, the message at 4096.
struct QueryStart {
  std::string userName;
  std::string label;
  unsigned timeout = 0;
  std::string message;
  std::string timeoutPerms;
  bool offerViewOnly = true;

  static constexpr int kMaxShortText = 255;
  static constexpr int kMaxMessage = 4096;
  void write(rdr::OutStream& out) const;
};

// The body of "result".
struct QueryResult {
  uint32_t sequence = 0;
  std::string perms;  // empty: rejected
  bool byUser = false;

  // Blocks as the stream does (rdr::BlockException when incomplete).
  static QueryResult read(rdr::InStream& in);
};

class SModuleQueryConnect : public score::SModule,
                            public svr::QueryConnHandler,
                            public score::UserHelperCallback,
                            private io::MsgIpc::Callback,
                            private io::MsgIpc::Reader {
 public:
  // Becomes the core's query handler.
  explicit SModuleQueryConnect(score::SModuleMgr* core);
  ~SModuleQueryConnect() override;

  // svr::QueryConnHandler
  bool mustAlwaysAsk() override { return false; }
  void query(svr::SConn& conn) override;
  void forget(svr::SConn& conn) override;

  // The new desktop user gets a UI program of their own at the next query.
  void desktopUserChanged(score::SModuleMgr* core) override;

  // score::UserHelperCallback
  void helperStarted(score::UserHelper* helper, io::IoPtr& io) override;

  // Connections flagged "parlo" go to delegate (not owned; null: none).
  void setDelegate(svr::QueryConnHandler* delegate) { delegate_ = delegate; }
  svr::QueryConnHandler* delegate() const { return delegate_; }

  svr::SConn* pending() const { return pending_; }
  uint32_t sequence() const { return sequence_; }
  io::MsgIpc& channel() { return channel_; }

 private:
  // io::MsgIpc::Callback
  void closed(io::MsgIpc* ipc) override;
  // io::MsgIpc::Reader: "result".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  bool noUserLoggedOn();
  void startProcess();
  void stopProcess();
  void sendStart();
  void launchFailed(const char* error);
  void processGone();

  svr::SConn* pending_ = nullptr;  // not owned
  kxauth::Permissions timeoutPerms_;
  uint32_t sequence_ = 0;
  svr::QueryConnHandler* delegate_ = nullptr;  // not owned
  io::MsgIpc channel_;
};

// "QueryConnect": one SModuleQueryConnect per core.
class SFeatureQueryConnect : public score::SFeature {
 public:
  explicit SFeatureQueryConnect(score::SFeatureManager* manager);
  score::SModule* createModule(score::SModuleMgr* core) override;
  // The module of core, or null.
  SModuleQueryConnect* moduleFor(score::SModuleMgr* core) const;
};

}  // namespace smisc
