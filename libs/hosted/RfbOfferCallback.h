#pragma once

// The server's side of the end-to-end keys of cloud connections: each offer
// carries a fresh pre-shared key and the SHA-256 of the server's RSA public
// key in its application data; when the connection is up the viewer's data
// are checked and the keys become the connection's flags ("requiresPsk",
// "myPsk=", "peerPsk=", "peerRsaHash="), which the RFB security layer reads
// to prove it talks to the party that made the offer.
//
// The application data are made asynchronously: the server's key may still
// have to be loaded or generated. Every key buffer is wiped when released.
// Event-loop thread only; the key source reports on the same thread.

#include <vector>

#include "crypto/RsaPublicKeyReady.h"
#include "hosted/HostedOfferCallback.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace crypto {
class RsaPublicKeyGetter;
}

namespace hosted {

inline constexpr const char* kRfbPskKey = "any/rfb-psk";
inline constexpr const char* kRfbRsaHashKey = "any/rfb-rsa-sha256";
inline constexpr const char* kAuthParamKey = "authParam";
inline constexpr const char* kAuthSysNameKey = "authSysName";

class RfbOfferCallback : public HostedOfferCallback,
                         private crypto::RsaPublicKeyReady,
                         private plat::Timer::Callback {
 public:
  static constexpr int kPskBytes = 16;
  static constexpr int kRsaHashBytes = 32;

  // keySource: the server's RSA public key; not owned, outlives this.
  explicit RfbOfferCallback(crypto::RsaPublicKeyGetter* keySource);
  // Tells every receiver still known offerCallbackGone.
  ~RfbOfferCallback() override;
  RfbOfferCallback(const RfbOfferCallback&) = delete;
  RfbOfferCallback& operator=(const RfbOfferCallback&) = delete;

  void makeOfferData(HostedAppDataCallback* receiver) override;
  // Raises plat::Exception for viewer data that are not a BED map, lack a
  // key, or hold a key or hash of another length than 16 and 32 bytes.
  void peerConnected(HostedAppDataCallback* receiver, io::Io* io,
                     const plat::MBuf<unsigned char>& peerData) override;
  void cancel(HostedAppDataCallback* receiver) override;

  // Offers known (made and not cancelled).
  size_t offers() const { return conns_.size(); }

 private:
  struct Entry {
    HostedAppDataCallback* receiver;  // not owned
    plat::MBuf<unsigned char> psk;    // wiped when freed
    bool requested = false;
    io::Io* io = nullptr;  // not owned
  };
  using EntryPtr = plat::SharedPtr<Entry>;

  void publicKeyReady(const crypto::RsaPublicKey& key) override;
  bool handleTimeout(plat::Timer* timer) override;
  // Moves the entries not yet requested to the end of the waiting list.
  void requestPending();

  std::vector<EntryPtr> conns_;
  std::vector<EntryPtr> waiting_;
  crypto::RsaPublicKeyGetter* keySource_;  // not owned
  plat::Timer timer_;
};

}  // namespace hosted
