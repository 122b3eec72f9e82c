#include "svr/RootCoprocessSec.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstring>

#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "crypto/RsaPublicKey.h"
#include "os/AppInfo.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "plat/textUtils.h"
#include "rdr/Exception.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/SConnection.h"
#include "svr/SecIpcSConn.h"
#include "svr/impl/collectBody.h"

namespace svr {

namespace {

plat::LogSrc vlog("RootCoprocessSec");

const char* const kKeyFileParam = "RsaPrivateKeyFile";
const char* const kKeyAppName = "Xzel-root";

// While it lives, files are made, opened and followed with the user's
// identity: a link or folder the user planted leads only where the user
// could go. Only root switches; others already are who they are.
class FsIdentity {
 public:
  explicit FsIdentity(long uid) {
    if (geteuid() != 0) return;
    os::UserInfo info;
    info.lookup(false, nullptr, uid_t(uid));
    const gid_t gid = info.gid();
    oldGid_ = gid_t(setfsgid(gid));
    oldUid_ = uid_t(setfsuid(uid_t(uid)));
    switched_ = true;
    if (uid_t(setfsuid(uid_t(-1))) != uid_t(uid) || gid_t(setfsgid(gid_t(-1))) != gid) {
      restore();
      throw plat::Exception("RootCoprocessSec: cannot take the user's identity");
    }
  }
  ~FsIdentity() { restore(); }
  FsIdentity(const FsIdentity&) = delete;
  FsIdentity& operator=(const FsIdentity&) = delete;

 private:
  void restore() {
    if (!switched_) return;
    setfsuid(oldUid_);
    setfsgid(oldGid_);
    switched_ = false;
  }
  uid_t oldUid_ = 0;
  gid_t oldGid_ = 0;
  bool switched_ = false;
};

// The per-user base directory: as the start-up computed it, else from the
// session user's home in the account database (never root's environment).
std::string userBase(long uid) {
  if (const char* dir = os::userBaseDir()) {
    if (*dir) return dir;
  }
  os::UserInfo info;
  info.lookup(false, nullptr, uid_t(uid));
  return std::string(info.homeDir()) + "/.zel";
}

}  // namespace

// The key file with every access under the session user's identity; a
// store that reports whether this request stored a key.
class UserKeyStore : public crypto::RsaPrivateKeyStoreFile {
 public:
  UserKeyStore(const char* fileName, Callback* progress, long uid, bool& stored)
      : crypto::RsaPrivateKeyStoreFile(fileName, progress, true, false), uid_(uid), stored_(stored) {}

  bool load(crypto::RsaPrivateKey& key) override {
    FsIdentity as(uid_);
    return crypto::RsaPrivateKeyStoreFile::load(key);
  }
  void save(const crypto::RsaPrivateKey& key) override {
    FsIdentity as(uid_);
    crypto::RsaPrivateKeyStoreFile::save(key);
    stored_ = true;
  }

 private:
  long uid_;
  bool& stored_;  // the owner's flag
};

RootCoprocessSec::RootCoprocessSec(io::MsgIpc* channel, long uid)
    : uid_(uid), systemAuth_(uid), userPasswd_(&authMethods_, &verifiers_) {
  rfb::SConnection::registerProtoFactories(true);
  // The lists each phase brings are the server's policy, already cut to
  // what its encryption settings allow.
  secTypes_.allow256 = true;
  ciphers_.allow256 = true;
  verifiers_.enableVerifier(&systemAuth_, true);
  const std::string keyFile = userBase(uid) + "/rsaKeys/" + kKeyAppName + ".privatekey";
  plat::Configuration* config = plat::Configuration::global();
  if (plat::ConfigParameter* p = config->findParam(kKeyFileParam))
    p->setParam(keyFile.c_str(), plat::kPriorityDefault);
  else
    defaultKeyFile_ = keyFile;
  config->setParam("KeepAliveInterval", "0", plat::kPriorityPolicy);
  setIpc(channel);
  channel->addReader("GetPublicKey", this);
  channel->addReader("GeneratePrivateKey", this);
  channel->addReader("SecIpc", this);
}

RootCoprocessSec::~RootCoprocessSec() {
  while (!phases_.empty())
    delete *phases_.begin();
  if (ipc) ipc->removeReader(this);
  ipc = nullptr;
}

std::string RootCoprocessSec::keyFileName() const {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam(kKeyFileParam);
  if (!p) return defaultKeyFile_;
  plat::DString expanded;
  plat::expandEnvVars(expanded, p->getValueStr().str());
  return expanded.str();
}

UserKeyStore& RootCoprocessSec::store() {
  crypto::RsaPrivateKeyStore::Callback* progress = this;
  if (!store_)
    store_ = std::make_unique<UserKeyStore>(keyFileName().c_str(), progress, uid_, keyStored_);
  return *store_;
}

crypto::RsaPrivateKeyGetter& RootCoprocessSec::key() {
  return store();
}

void RootCoprocessSec::generating(bool) {}

size_t RootCoprocessSec::heldBytes() {
  size_t total = 0;
  for (SecIpcSConn* phase : phases_)
    total += phase->heldBytes();
  return total;
}

bool RootCoprocessSec::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) {
  try {
    if (!impl::collectBody(in, body_, kMaxBody)) return false;
  } catch (rdr::OutStreamFull&) {
    // Read as empty: a key request is answered all the same, a phase
    // without its name is dropped; the channel skips the rest.
    vlog.error("%s: request too long", name);
    body_.clear();
  }
  std::string body;
  body.swap(body_);
  if (std::strcmp(name, "GeneratePrivateKey") == 0)
    generatePrivateKey(*channel);
  else if (std::strcmp(name, "GetPublicKey") == 0)
    getPublicKey(*channel);
  else
    SecIpcSConn::start(*this, *channel, body);
  // A security-phase body carries the connection's flags, pre-shared keys
  // among them.
  plat::secureZero(body.data(), body.size());
  return true;
}

void RootCoprocessSec::generatePrivateKey(io::MsgIpc& channel) {
  keyStored_ = false;
  try {
    store().ensureKey(true, false);
  } catch (plat::Exception& e) {
    vlog.error("GeneratePrivateKey: %s", e.message());
  }
  rdr::OutStreamV4& os = channel.writeMsg("GeneratePrivateKeyReply");
  os.writeU8(keyStored_ ? 1 : 0);
  os.endMsg(true);
  keyStored_ = false;
}

void RootCoprocessSec::getPublicKey(io::MsgIpc& channel) {
  // Never generated here: a missing or unreadable key answers empty.
  crypto::RsaPublicKey key, empty;
  bool have = false;
  try {
    have = store().loadPublicKey(key);
  } catch (plat::Exception& e) {
    vlog.error("GetPublicKey: %s", e.message());
    have = false;
  }
  rdr::MemOutStream form;
  (have ? key : empty).write(form, false);
  rdr::OutStreamV4& os = channel.writeMsg("GetPublicKeyReply");
  os.writeBytes(form.data(), int(form.length()));
  os.endMsg(true);
}

}  // namespace svr
