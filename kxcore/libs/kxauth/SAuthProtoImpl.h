#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kxauth/AuthRequest.h"
#include "kxauth/SAuth.h"
#include "kxauth/SAuthFlows.h"
#include "kxauth/SAuthProto.h"
#include "kxauth/SAuthProtoFactory.h"
#include "kxauth/SConn.h"
#include "kxauth/SSession.h"

namespace kxauth {

class SAuthFactoryMgr;
class SAuthProtoCallback;

// The authentication engine of generations 5 and 6: offers the first method
// of every usable flow (message 6), runs the method the viewer chose
// (messages 7 and 24), moves the flows past every success and prunes those
// of every failure, and hands the session to the callback once a flow is
// finished.
class SAuthProtoImpl : public SAuthProto, public SConn {
 public:
  static constexpr int msgTypeAuthRequest = 6;
  static constexpr int msgTypeAuthSelect = 7;
  static constexpr int msgTypeAuthExchange = 24;

  // callback, mgr: not owned; outlive this.
  SAuthProtoImpl(SAuthProtoCallback* callback, SAuthFactoryMgr* mgr);
  ~SAuthProtoImpl() override;

  void start() override;
  bool processMsg(int type) override;

  // SConn
  const std::vector<plat::String>& methodTexts() override { return methodTexts_; }
  int intAttribute(int which) override;
  const io::IoFlags& connProperties() override;
  io::Io* io() override;
  SSession* session() override { return session_.get(); }
  void authClose(const rfb::ConnClose& reason) override;
  void authCloseEx(const plat::Exception& e) override;
  std::span<const uint8_t> channelData() override;
  rdr::InStream* inStream() override;
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  // A method authenticated the viewer: the session is merged into the one
  // collected so far (the caller keeps it then) or taken. With no method
  // running, plat::AssertionFail is raised and the caller keeps it.
  void setSession(SSession* session) override;
  void suspendMsgs(bool suspend) override;

  const SAuthFlows& flows() const { return authFlows; }
  const std::vector<uint32_t>& failed() const { return failedMethods; }

 protected:
  void offerMethods();
  void methodDone();

  SAuthProtoCallback* callback;  // not owned
  SAuthFactoryMgr* mgr;          // not owned
  std::unique_ptr<SAuth> auth;
  std::unique_ptr<SSession> session_;
  SAuthFlows authFlows;
  std::vector<uint32_t> failedMethods;
  std::vector<plat::String> methodTexts_;
  AuthRequestList offered;
  int expectMsgType = msgTypeAuthSelect;
  bool inMethod = false;
  // The last session a method handed over carried no text.
  bool stepTextMissing = false;
};

// Makes an SAuthProtoImpl over the factory manager.
class SAuthProtoFactoryImpl : public SAuthProtoFactory {
 public:
  // mgr: not owned; outlives this.
  explicit SAuthProtoFactoryImpl(SAuthFactoryMgr* mgr_) : mgr(mgr_) {}
  SAuthProto* create(SAuthProtoCallback* cb) override;

  SAuthFactoryMgr* mgr;  // not owned
};

}  // namespace kxauth
