#pragma once

// One local transport that ICE checks go out through: a plain UDP socket, a
// TURN relayed endpoint or the TURN server connection's own socket. It
// delivers what arrives to its handler with the source as an IceRemote.
// Held through plat::SharedPtr; used on the thread of its event loop only.

#include <stdint.h>

#include "io/Dgram.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"

namespace plat {
class Exception;
}
namespace io {
class DgramFragException;
}

namespace hosted {

class IceRemote;

class IceSender {
 public:
  class Handler {
   public:
    // bytes: valid during the call. source: who sent them.
    virtual void dgramReadable(IceSender* sender, int length, const unsigned char* bytes,
                               const plat::SharedPtr<IceRemote>& source) = 0;
    virtual void dgramFragError(IceSender* sender, const io::DgramFragException& failure) = 0;
    virtual void dgramError(IceSender* sender, const plat::Exception& failure) = 0;

   protected:
    ~Handler() = default;
  };

  virtual ~IceSender();
  // handler: not owned; null stops the deliveries.
  virtual void setHandler(Handler* handler) = 0;
  // Bytes sent; raises plat::Exception (a plat::SystemException for socket
  // errors, io::DgramFragException for a datagram too large).
  virtual int sendTo(int count, const io::DgramBuf* bufs, const plat::SharedPtr<IceRemote>& to) = 0;
  // Fixes the transport on the peer; false when it was fixed already.
  virtual bool connect(const plat::SharedPtr<IceRemote>& to) = 0;
  // Called once for every pair made with this sender (a TURN sender makes
  // its channel to the address).
  virtual void prepare(const plat::SharedPtr<IceRemote>& to) = 0;
  virtual int maxDatagramSize() = 0;
  // Bytes per second towards to; -1 for no limit.
  virtual int64_t bandwidth(const plat::SharedPtr<IceRemote>& to) = 0;
  // The local endpoint text.
  virtual const char* name() const = 0;
  // 2 or 10.
  virtual int family() const = 0;
  // The TURN server relaying for this sender; null when not relayed.
  virtual const char* relayServerText() const = 0;
  // The relayed address the TURN server gave; null when not relayed.
  virtual const char* relayedText() const = 0;
  // Empty when not relayed.
  virtual plat::MBuf<unsigned char> relaySessionId() const = 0;
  // The same transport (two senders may share one socket).
  virtual bool isSame(const IceSender& other) const = 0;
  virtual bool canSetDontFragment() const = 0;
};

}  // namespace hosted
