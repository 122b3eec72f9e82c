#include "hosted/RfbOfferCallback.h"

#include <algorithm>
#include <cstring>

#include "crypto/PskParams.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "crypto/Sha.h"
#include "hosted/Bed.h"
#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/StrSet.h"
#include "plat/String.h"
#include "rdr/MemOutStream.h"

namespace hosted {

namespace {

// The flag texts hold keys in hex: wiped before the set frees them.
struct WipedFlags {
  plat::StrSet set;
  ~WipedFlags() {
    for (const plat::String& s : set)
      if (s.get()) plat::secureZero(const_cast<char*>(s.get()), strlen(s.get()));
  }
};

// A secure copy of the opaque value of key, which must be len bytes; the
// decoded bytes are wiped. missing: the text raised without the key.
plat::MBuf<unsigned char> takeKey(const BedMap& map, const char* key, int len, const char* missing,
                                  const char* wrongLength) {
  auto i = map.find(key);
  if (i == map.end()) throw plat::Exception(missing);
  const BedOpaque& value = i->value->asOpaque();
  plat::MBuf<unsigned char> copy(value.data(), value.length(), true);
  if (value.length())
    plat::secureZero(const_cast<unsigned char*>(value.data()), size_t(value.length()));
  // An empty or short key would key the PSK suite on next to nothing.
  if (copy.length() != len) throw plat::Exception(wrongLength);
  return copy;
}

}  // namespace

RfbOfferCallback::RfbOfferCallback(crypto::RsaPublicKeyGetter* keySource)
    : keySource_(keySource), timer_(this) {}

RfbOfferCallback::~RfbOfferCallback() {
  keySource_->cancel(this);
  while (!conns_.empty()) {
    EntryPtr entry = conns_.back();
    conns_.pop_back();
    entry->receiver->offerCallbackGone();
  }
  waiting_.clear();
  timer_.stop();
}

void RfbOfferCallback::makeOfferData(HostedAppDataCallback* receiver) {
  // Drawn straight into the entry's buffer, which is marked for wiping: no
  // other copy is left behind.
  plat::MBuf<unsigned char> psk(kPskBytes);
  {
    crypto::RandomStream random;
    const void* bytes = random.readBytes(psk.data(), kPskBytes);
    if (bytes != psk.data()) memcpy(psk.data(), bytes, size_t(kPskBytes));
  }
  conns_.push_back(EntryPtr(new Entry{receiver, std::move(psk)}));
  timer_.start(0);
}

bool RfbOfferCallback::handleTimeout(plat::Timer*) {
  try {
    keySource_->getPublicKey(this);
  } catch (const plat::Exception& e) {
    requestPending();
    while (!waiting_.empty()) {
      EntryPtr entry = waiting_.back();
      waiting_.pop_back();
      entry->receiver->applicationDataFailed(e);
    }
  }
  return false;
}

void RfbOfferCallback::requestPending() {
  for (const EntryPtr& entry : conns_) {
    if (entry->requested) continue;
    entry->requested = true;
    waiting_.push_back(entry);
  }
}

void RfbOfferCallback::publicKeyReady(const crypto::RsaPublicKey& key) {
  plat::MBuf<unsigned char> hash(kRsaHashBytes);
  {
    rdr::MemOutStream encoded;
    key.write(encoded, false);
    crypto::Sha sha(256);
    sha.update(size_t(encoded.length()), encoded.data());
    sha.final(hash.data(), size_t(kRsaHashBytes));
  }
  requestPending();
  while (!waiting_.empty()) {
    EntryPtr entry = waiting_.back();
    waiting_.pop_back();
    BedMap data;
    data.set(kRfbPskKey, makeBed<BedOpaque>(entry->psk.data(), entry->psk.length(), true));
    data.set(kRfbRsaHashKey, makeBed<BedOpaque>(hash.data(), hash.length()));
    plat::MBuf<unsigned char> bytes = encodeBed(data);
    bytes.setSecure(true);
    // The receiver may cancel itself, or others, inside the call.
    entry->receiver->applicationData(bytes);
  }
}

void RfbOfferCallback::peerConnected(HostedAppDataCallback* receiver, io::Io* io,
                                     const plat::MBuf<unsigned char>& peerData) {
  std::vector<EntryPtr>& conns = conns_;
  auto i = std::find_if(conns.begin(), conns.end(),
                        [&](const EntryPtr& e) { return e->receiver == receiver; });
  PLAT_ASSERT(i != conns.end() && !(*i)->io);
  EntryPtr entry = *i;
  io->addFlag("requiresPsk");

  BedDecoder decoder(peerData.data(), peerData.length());
  BedPtr decoded = decodeBedBody(decoder, nullptr, true);
  const BedMap& map = decoded->asMap();
  plat::MBuf<unsigned char> peerPsk =
      takeKey(map, kRfbPskKey, kPskBytes, "No RFB encryption key provided",
              "RFB encryption key is not 16 bytes");
  plat::MBuf<unsigned char> peerHash =
      takeKey(map, kRfbRsaHashKey, kRsaHashBytes, "No RFB RSA key provided",
              "RFB RSA key hash is not 32 bytes");
  plat::String authParam, authSysName;
  auto p = map.find(kAuthParamKey);
  if (p != map.end()) authParam = plat::String(p->value->asString().value());
  auto s = map.find(kAuthSysNameKey);
  if (s != map.end()) authSysName = plat::String(s->value->asString().value());

  WipedFlags flags;
  crypto::writePskParams(flags.set, entry->psk, peerPsk, peerHash);
  if (authParam.get())
    flags.set.insert(plat::String(("authParam=" + std::string(authParam.get())).c_str()));
  if (authSysName.get())
    flags.set.insert(plat::String(("authSysName=" + std::string(authSysName.get())).c_str()));
  for (const plat::String& f : flags.set)
    io->addFlag(f.get());
  entry->io = io;
}

void RfbOfferCallback::cancel(HostedAppDataCallback* receiver) {
  auto match = [&](const EntryPtr& e) { return e->receiver == receiver; };
  auto i = std::find_if(conns_.begin(), conns_.end(), match);
  if (i != conns_.end()) conns_.erase(i);
  auto w = std::find_if(waiting_.begin(), waiting_.end(), match);
  if (w != waiting_.end()) waiting_.erase(w);
}

}  // namespace hosted
