#pragma once

// Guest connections by code on one server core. The desktop user asks the
// UI program for a code, which this module obtains from the cloud
// directory; a viewer connecting through the cloud with it skips
// authentication, and the desktop user decides in the UI program whether it
// may proceed and with which permissions. The node "Dlg/Parlo" of the "Info"
// tree tells the UI program that codes may be offered.
//
// Design notes. At most one code request runs (generating); the last
// operation stays in codeOp until the next replaces it. At most one
// connection by code is asked about (pendingQuery); every further one is
// refused "ServerInUse" meanwhile. An answer whose permissions do not parse
// rejects the connection. Main event-loop thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "hostedremoteaccess/DirCodeGenerate.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "io/MsgIpc.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "svr/QueryConnHandler.h"

namespace plat {
class BoolParameter;
}

namespace smisc {
class SModuleQueryConnect;
}

namespace hostedremoteaccess {

// "ParloInboundEnable".
plat::BoolParameter& parloInboundEnableParam();

// The longest prefix of text of at most max bytes that does not end inside
// a UTF-8 character; a text broken there is cut at max.
size_t utf8CutLength(const std::string& text, size_t max);

class SModuleParlo : public score::SModule,
                     public DirCodeGenerate::Callback,
                     private svr::QueryConnHandler,
                     private io::MsgIpc::Reader,
                     private JoinMgr::Callback {
 public:
  // joinMgr, queryConnect: not owned; outlive this. queryConnect: the
  // query-connect module of the same core, which hands over connections by
  // code; may be null (then none reach this module).
  SModuleParlo(score::SModuleMgr* core, JoinMgr* joinMgr, smisc::SModuleQueryConnect* queryConnect);
  ~SModuleParlo() override;

  void updateStatus(score::SModuleMgr* core) override;
  void codeGenerated(const char* code, int64_t expiryDuration,
                     const hosted::HostedException* error) override;

  bool generating() const { return generating_; }
  svr::SConn* pendingQuery() const { return pendingQuery_; }

 private:
  // svr::QueryConnHandler
  void query(svr::SConn& conn) override;
  void forget(svr::SConn& conn) override;
  // io::MsgIpc::Reader: "parloGenerate" and "parloQueryResult".
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void joinStateChanged(bool principalRefreshed) override;

  void generate();
  void queryResult(rdr::InStream& in);
  void publish();
  void unpublish();
  // Sends one message; a channel that cannot take it is only logged.
  void send(const char* name, const std::string* texts, size_t textCount,
            const int64_t* value = nullptr);

  JoinMgr* joinMgr_;                           // not owned
  smisc::SModuleQueryConnect* queryConnect_;  // not owned
  io::MsgIpc* ui_;                             // not owned; the core's
  svr::SConn* pendingQuery_ = nullptr;         // not owned
  std::unique_ptr<DirCodeGenerate> codeOp_;
  bool generating_ = false;
  score::StatusDbOwner info_;
};

}  // namespace hostedremoteaccess
