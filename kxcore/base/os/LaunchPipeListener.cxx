/*
 * Opens a private named socket for one launch, adds to the launch's arguments what the child needs
 * to find it, and hands out connections that have passed a user check and been sent the secret.
 * With a callback, connections arrive through ioAccept; without one, the caller polls
 * waitForConnection and then calls accept. Both ways check the peer before the secret is written.
 * The object shares params_ with the launch, so it must be built before LaunchProcess copies those
 * parameters.
 */
#include "os/LaunchPipeListener.h"

#include <stdint.h>
#include <unistd.h>

#include <string>

#include "crypto/RandomStream.h"
#include "crypto/Sha.h"
#include "io/Io.h"
#include "io/UnixIo.h"
#include "os/LaunchFailed.h"
#include "os/LaunchWithPipeCallback.h"
#include "os/NamedPipeListener.h"
#include "os/RuntimeFileName.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/OutStream.h"

namespace os {

namespace {

plat::LogSrc vlog("LaunchPipeListener");

plat::BoolParameter lppDebug("_lppDebug",
                             "Children started through a launch pipe write a debug log", false);

}  // namespace

plat::BoolParameter& lppDebugParam() {
  return lppDebug;
}

LaunchPipeListener::LaunchPipeListener(LaunchProcess::Params* params,
                                       LaunchWithPipeCallback* callback)
    : params_(params), callback_(callback), secret_(kSecretLen) {
  plat::String name;
  {
    crypto::RandomStream random;
    uint32_t n = random.readU32();
    random.readBytes(secret_.data(), kSecretLen);
    std::string dirName = params_->uid != 0 ? std::to_string(params_->uid) : std::string();
    name = makeRuntimeFileName("launchpipe", dirName.empty() ? nullptr : dirName.c_str(), nullptr,
                               int64_t(n), -1);
  }

  // Only the hash goes on the command line, which other local users can usually read; the secret
  // itself travels over the socket alone.
  unsigned char hash[32];
  crypto::Sha sha(256);
  sha.update(kSecretLen, secret_.data());
  sha.final(hash, sizeof(hash));

  // The order is: existing arguments, the optional "-lppDebug", "-hash" with 64 hex digits (32
  // bytes), the optional "-fork", the path, then the extra arguments.
  plat::StringList& args = params_->args;
  if (lppDebug.getTypedValue()) args.add("-lppDebug");
  args.add("-hash");
  args.addOwned(plat::binToHex(sizeof(hash), hash));
  if (params_->elevate) args.add("-fork");
  args.add(name.get());
  for (plat::String& extra : params_->extraArgs)
    args.push_back(std::move(extra));
  params_->extraArgs.clear();

  NamedPipeListener::Options options;
  options.path = name.get();
  if (params_->uid != 0) options.owner = params_->uid;
  options.createDir = true;
  options.priv = true;
  options.replace = false;
  options.datagram = false;
  listener_ = std::make_unique<NamedPipeListener>(options);
  if (callback_) listener_->setAcceptor(this);
}

LaunchPipeListener::~LaunchPipeListener() {
  // Detached first, so that tearing down the listener cannot call into this object while it is
  // being destroyed.
  if (listener_) listener_->setAcceptor(nullptr);
}

const char* LaunchPipeListener::pipeName() const {
  return listener_->getPath();
}

uid_t LaunchPipeListener::expectedPeerUid() const {
  if (params_->elevate) return 0;
  return params_->uid != 0 ? params_->uid : geteuid();
}

bool LaunchPipeListener::peerAllowed(io::Io& io) {
  // Anybody able to reach the socket's path could connect first and take
  // the child's place; only the user the child runs as gets the secret.
  try {
    uid_t expected = expectedPeerUid();
    namedPipeCredCheck(io, expected);
    return true;
  } catch (plat::Exception& e) {
    // Root is let in even when another user was expected; if this check fails too, the log shows
    // the first mismatch.
    try {
      namedPipeCredCheck(io, 0);
      return true;
    } catch (plat::Exception&) {
    }
    vlog.writef(0, "Refusing launch pipe connection from %s: %s", io.peerEndpoint().str(),
                e.message());
    return false;
  }
}

void LaunchPipeListener::sendSecret(io::Io& io) {
  io.getOutStream().writeBytes(secret_.data(), kSecretLen);
  io.getOutStream().flush();
}

bool LaunchPipeListener::waitForConnection(int timeoutMs) {
  return listener_->waitForConnection(timeoutMs);
}

void LaunchPipeListener::ioAccept(io::IoPtr io) {
  if (!peerAllowed(*io)) return;
  // A failed send still reaches the callback, as a null connection, so the launch ends instead of
  // waiting on.
  try {
    sendSecret(*io);
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.writef(0, "ioAccept error: %s", full);
    io.reset();
  }
  // The callback may delete this listener: nothing of it is used after.
  if (callback_) callback_->launched(io);
}

// Unlike in ioAccept, an error while sending the secret propagates to the caller.
io::IoPtr LaunchPipeListener::accept() {
  io::IoPtr io = listener_->acceptIo();
  if (!io) {
    throw LaunchFailed("Launch failed: acceptIo() failed for %s",
                       params_->args.empty() ? "" : params_->args[0].str());
  }
  if (!peerAllowed(*io)) return nullptr;
  sendSecret(*io);
  return io;
}

}  // namespace os
