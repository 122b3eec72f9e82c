#pragma once

// What a cloud connection's offer carries for the protocol above it: the
// offer callback makes the application data of each offer and checks the
// viewer's when the connection is up; the hosted connection receives the
// data through its HostedAppDataCallback, which also names the offer.
//
// Event-loop thread only.

#include "plat/MBuf.h"

namespace io {
class Io;
}

namespace plat {
class Exception;
}

namespace hosted {

class HostedAppDataCallback {
 public:
  // The finished application data of the offer.
  virtual void applicationData(const plat::MBuf<unsigned char>& data) = 0;
  // They cannot be made: the connection fails ("AppData"). error: valid
  // during the call.
  virtual void applicationDataFailed(const plat::Exception& error) = 0;
  // The offer callback is going away and must no longer be called.
  virtual void offerCallbackGone() = 0;
  virtual ~HostedAppDataCallback();
};

class HostedOfferCallback {
 public:
  // Starts making the application data of a new offer of receiver; the
  // result arrives later, never inside the call. receiver: not owned; stays
  // until cancel.
  virtual void makeOfferData(HostedAppDataCallback* receiver) = 0;
  // receiver's connection io is up and the viewer sent peerData. Raises
  // when they are not acceptable, which fails the connection
  // ("PeerAppData").
  virtual void peerConnected(HostedAppDataCallback* receiver, io::Io* io,
                             const plat::MBuf<unsigned char>& peerData) = 0;
  // Forgets receiver, which is going away.
  virtual void cancel(HostedAppDataCallback* receiver) = 0;
  virtual ~HostedOfferCallback();
};

}  // namespace hosted
