#pragma once

// Hands each datagram of one endpoint to the receiver registered for its
// 4-byte port prefix (source port, destination port, big-endian). Key: own
// port in the low 16 bits, peer port in the high 16 bits; a key with peer
// port 0 is a listening receiver taking datagrams from any peer port, any
// other key names one association or channel.
//
// Held through plat::SharedPtr by every user; the last one deletes it. Used
// only on the thread whose event loop owns the endpoint.

#include <stdint.h>

#include <map>

#include "io/Dgram.h"
#include "io/DgramSwitch.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace plat {
class Exception;
}

namespace io {

class PortDgramSwitchCallback;

class PortDgramSwitch : public DgramSwitch, private DgramHandler, private plat::Timer::Callback {
 public:
  // Becomes inner's handler. callback: not owned, may be null; outlives the
  // switch or is cleared.
  PortDgramSwitch(const plat::SharedPtr<Dgram>& inner, PortDgramSwitchCallback* callback);
  ~PortDgramSwitch() override;

  // A key held by another acceptor is a fatal invariant violation. Removing
  // a key arms the idle check for the next pass of the loop.
  void registerAcceptor(PacketAcceptor* acceptor, int ownPort, int peerPort, bool add) override;
  Dgram* dgram() override { return inner_.get(); }

  // Takes the datagrams no key names (null: they are dropped); the one set
  // is cleared by null. Not an association either.
  void setFallbackAcceptor(PacketAcceptor* acceptor) { fallback_ = acceptor; }
  PacketAcceptor* fallbackAcceptor() const { return fallback_; }
  // Whether a listening receiver holds ownPort.
  bool listens(int ownPort) const { return acceptors_.count(uint32_t(ownPort & 0xffff)) != 0; }
  // Whether some key names an association (listening keys do not count).
  bool hasAssociations() const;
  // Keys registered for one peer port each (associations and channels).
  int associationCount() const;
  // failure to every registered acceptor, in key order.
  void notifyAll(const plat::Exception& failure);
  void setCallback(PortDgramSwitchCallback* callback) { callback_ = callback; }

 private:
  void dgramReadable(Dgram* dgram) override;
  bool handleTimeout(plat::Timer* timer) override;
  PacketAcceptor* acceptorFor(int length, const unsigned char* bytes) const;

  plat::SharedPtr<Dgram> inner_;
  PortDgramSwitchCallback* callback_;              // not owned
  std::map<uint32_t, PacketAcceptor*> acceptors_;  // not owned
  PacketAcceptor* fallback_ = nullptr;             // not owned
  plat::Timer idleTimer_;
  // An acceptor told of a packet or a failure may destroy the switch.
  plat::DeleteGuard deleteGuard_;
};

}  // namespace io
