#pragma once

#include <memory>
#include <set>
#include <string>

#include "crypto/RsaPrivateKeyStore.h"
#include "io/MsgIpc.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoImpl.h"
#include "kxauth/SAuthUserPasswd.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "svr/RootSecUpv.h"

namespace svr {

class SecIpcSConn;
class UserKeyStore;

// The root coprocess's keeper of the server's private key and runner of
// each connection's security phase: answers "GetPublicKey",
// "GeneratePrivateKey" and "SecIpc". The key file lives below the session
// user's home and is only ever touched with that user's file-system
// identity, so that whatever the user planted there cannot make root read
// or write anywhere else.
class RootCoprocessSec : public io::MsgIpc::Reader,
                         private crypto::RsaPrivateKeyStore::Callback {
 public:
  // Limit of a "SecIpc" body and of one message of a connection.
  static constexpr size_t kMaxBody = 2 * 1048576;
  // Phases open at once. The server waits on its viewers with select(),
  // whose 1024 descriptors bound its connections; the rest leaves room for
  // phases whose abandon is still on its way. Beyond it a client could only
  // be piling up memory in a root process.
  static constexpr size_t kMaxPhases = 1100;
  // Bytes the open phases may hold together (what each kept of its "SecIpc"
  // body, and its queued input and output). A phase holds a few kilobytes;
  // without this bound the count alone would let a client pin gigabytes.
  static constexpr size_t kMaxHeldBytes = 64 * 1048576;

  // channel: not owned; outlives this. uid: the session's user.
  RootCoprocessSec(io::MsgIpc* channel, long uid);
  // Ends the phases still open, without a word to the client.
  ~RootCoprocessSec() override;
  RootCoprocessSec(const RootCoprocessSec&) = delete;
  RootCoprocessSec& operator=(const RootCoprocessSec&) = delete;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  // What the security phases use; the owner registers its factories here.
  rfbsec::SSecTypeFactoryMgr& secTypes() { return secTypes_; }
  rfbsec::SCipherFactoryMgr& ciphers() { return ciphers_; }
  kxauth::SAuthFactoryMgr& authMethods() { return authMethods_; }
  kxauth::SAuthProtoFactory& authProto() { return authProto_; }
  kxauth::UserPasswdVerifierMgr& verifiers() { return verifiers_; }
  // The private key, loaded afresh from the file for each use.
  crypto::RsaPrivateKeyGetter& key();

  long uid() const { return uid_; }
  // The key file, as it is before the first request: RsaPrivateKeyFile
  // expanded.
  std::string keyFileName() const;
  // Phases open now, and the bytes they hold.
  size_t openPhases() const { return phases_.size(); }
  size_t heldBytes();

 private:
  friend class SecIpcSConn;
  void generating(bool started) override;
  UserKeyStore& store();
  void generatePrivateKey(io::MsgIpc& ipc);
  void getPublicKey(io::MsgIpc& ipc);

  long uid_;
  rfbsec::SSecTypeFactoryMgr secTypes_;
  rfbsec::SCipherFactoryMgr ciphers_;
  kxauth::SAuthFactoryMgr authMethods_;
  kxauth::SAuthProtoFactoryImpl authProto_{&authMethods_};
  kxauth::UserPasswdVerifierMgr verifiers_;
  RootSecUpv systemAuth_;
  kxauth::SAuthUserPasswdFactory userPasswd_;
  std::unique_ptr<UserKeyStore> store_;
  std::set<SecIpcSConn*> phases_;  // each owns itself; unlisted in its destructor
  std::string body_;               // the request being received
  std::string defaultKeyFile_;     // without a RsaPrivateKeyFile parameter
  bool keyStored_ = false;
};

}  // namespace svr
