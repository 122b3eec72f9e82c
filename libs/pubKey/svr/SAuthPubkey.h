#pragma once

// Authentication method 3, "PublicKey" (offered as "Certificate"): the
// viewer may ask which of its key identifiers the server knows for which
// user, then makes one signature attempt over data bound to the
// connection's secure channel.
//
// Offer data: u8 6 and the algorithm values 1 to 6.
// Messages 24 from the viewer (big-endian, u8-length strings):
//   u8 1  query: u16 N, N key-identifier entries, u8 has-user, [user]
//   u8 2  signature attempt: u8 algorithm, the public key, user, signature
//   u8 3  end: the viewer gives the method up
// Messages 24 from the server:
//   u8 1  key list: u16 M, M key-identifier entries
//   u8 2  result: u8 1 (session made) or u8 0

#include <cstdint>
#include <memory>
#include <vector>

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/StepWait.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"
#include "pubKey/UserKeyId.h"
#include "pubKey/UserPublicKey.h"
#include "pubKey/svr/PubkeyVerifier.h"

namespace pubKey {

class SAuthPubkey : public kxauth::SAuth, private PubkeyVerifierCallback {
 public:
  static constexpr int kMinRsaBits = 1024;

  // conn, verifier: not owned; outlive this.
  SAuthPubkey(kxauth::SConn* conn, PubkeyVerifier* verifier);
  // Ends the verifier's attempt still waiting for a revocation answer, so
  // that no answer reaches a freed method.
  ~SAuthPubkey() override;

  bool processMsg() override;
  // A refused key leaves the method's flows for another attempt; the
  // viewer's end message does not.
  bool keepFlowsOnFailure() override { return retryAllowed_; }
  bool allowRetry() const { return retryAllowed_; }

 private:
  // A step answers false (or raises the block exception) while its input
  // is incomplete; it leaves stateFn_ null when the message is handled.
  using State = bool (SAuthPubkey::*)();
  bool readMessageType();
  bool readQueryCount();
  bool readQueryEntry();
  bool answerQuery();
  // Waits, with the connection's input suspended, for the query's answer.
  bool sendKeyList();
  bool readAlgorithm();
  bool readPublicKey();
  bool readUserName();
  bool verifySignature();
  // Waits, with the input suspended, for the presented user's keys, so
  // that the verdict on them comes inside this method's own call.
  bool findKeys();
  bool awaitKeys();
  bool startVerify();

  void verifyComplete(std::unique_ptr<kxauth::SSessionWithPerms> session,
                      const rfb::ConnClose* reason) override;
  void writeKeyList(const std::vector<plat::SharedPtr<UserKeyId>>& keys);
  void writeResult(bool accepted);

  PubkeyVerifier* verifier_;  // not owned; the feature's
  State stateFn_;
  bool queried_ = false;
  bool attemptedSignature_ = false;
  bool retryAllowed_ = true;
  bool outstandingVerify_ = false;
  int32_t remaining_ = 0;
  std::vector<plat::SharedPtr<UserKeyId>> offered_;
  int algorithm_ = -1;
  UserPublicKey presented_;
  KeyCache keyCache_;
  // Watched by processMsg: failures inside a callback from there travel up
  // to the framework instead of closing the connection below it.
  plat::DeleteGuard deleteGuard_;
  // The key query under way, and its answer once it came.
  kxauth::StepWait query_;
  size_t queryOffered_ = 0;
  std::vector<plat::SharedPtr<UserKeyId>> queryKeys_;
  // The attempt's key look-up under way.
  kxauth::StepWait find_;
};

// Registers under method 3 for its lifetime. Offered only where method
// messages travel and the secure channel gives a binding: without one a
// signature would open any connection it is replayed on.
class SAuthPubkeyFactory : public kxauth::SAuthFactory {
 public:
  // mgr, verifier: not owned; outlive this and the methods it makes.
  SAuthPubkeyFactory(kxauth::SAuthFactoryMgr* mgr, PubkeyVerifier* verifier);
  ~SAuthPubkeyFactory() override;

  kxauth::SAuth* create(uint32_t method, kxauth::SConn* conn, int dataLength,
                        const uint8_t* data) override;
  bool writeOffer(uint32_t method, kxauth::SConn* conn, rdr::OutStream& os) override;

 private:
  PubkeyVerifier* verifier_;  // not owned
};

}  // namespace pubKey
