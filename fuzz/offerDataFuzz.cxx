// Fuzz harness of what peers and region servers send about offers: each
// input is read as a region server's ping reply and as a viewer's
// application data handed to the RFB offer callback. Nothing may abort; a
// reply gives a name or raises; viewer data either give all the key flags,
// with a 16-byte key and a 32-byte hash read back, or raise and leave only
// "requiresPsk".

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/PskParams.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "hosted/Bed.h"
#include "hosted/HostedRegion.h"
#include "hosted/RfbOfferCallback.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// A connection that only carries flags.
class FlagIo : public io::Io {
 public:
  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override {}
  const char* displayName() override { return "fuzz"; }
  plat::String peerEndpoint() override { return plat::String(""); }
  plat::String peerAddress() override { return plat::String(""); }
  plat::String myEndpoint() override { return plat::String(""); }
  void setTimeout(int) override {}
};

// The server's key never arrives: the offer waits, which peerConnected
// does not need.
struct NoKey : crypto::RsaPublicKeyGetter {
  void getPublicKey(crypto::RsaPublicKeyReady*) override {}
  void cancel(crypto::RsaPublicKeyReady*) override {}
};

struct Receiver : hosted::HostedAppDataCallback {
  void applicationData(const plat::MBuf<unsigned char>&) override {}
  void applicationDataFailed(const plat::Exception&) override {}
  void offerCallbackGone() override {}
};

bool hasPrefix(const io::IoFlags& flags, const char* prefix) {
  for (const plat::String& f : flags)
    if (strncmp(f.get(), prefix, strlen(prefix)) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    plat::String name = hosted::HostedRegion::readReply(data, int(size), hosted::kBedMediaType);
    require(!name.isNull());
  } catch (const plat::Exception&) {
  }

  // The offer's key request waits for a timer of this thread.
  plat::TimerManager timers(true);
  Receiver receiver;
  NoKey keys;
  FlagIo io;
  hosted::RfbOfferCallback callback(&keys);
  callback.makeOfferData(&receiver);
  plat::MBuf<unsigned char> viewer(data, int(size));
  bool accepted = true;
  try {
    callback.peerConnected(&receiver, &io, viewer);
  } catch (const plat::Exception&) {
    accepted = false;
  }
  require(io.hasFlag("requiresPsk"));
  if (!accepted) {
    require(io.getFlags().size() == 1);
    return 0;
  }
  plat::MBuf<unsigned char> own, peer, hash;
  crypto::readPskParams(io.getFlags(), own, peer, &hash);
  require(own.length() == 16 && peer.length() == 16 && hash.length() == 32);
  require(hasPrefix(io.getFlags(), "myPsk="));
  callback.cancel(&receiver);
  return 0;
}
