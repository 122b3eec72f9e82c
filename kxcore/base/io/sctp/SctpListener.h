#pragma once

// The two ends that make associations. SctpListener is the passive side on
// one port of a port-keyed switch: it answers INIT with INIT ACK and a
// state cookie without keeping anything, and turns a valid COOKIE ECHO into
// an established association that it hands to its acceptor. The active
// side is SctpConnector.

#include <cstdint>
#include <memory>

#include "io/PacketAcceptor.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpCookieBook.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpTrace.h"
#include "plat/SharedPtr.h"

namespace io {

class IoAcceptor;
class PortDgramSwitch;
class SctpPacketWriter;

class SctpListener : public PacketAcceptor, private SctpTraceSource {
 public:
  static constexpr int kDefaultPort = 9899;

  // port: 0 or less listens on 9899. acceptor: not owned, may be null (then
  // the listener receives nothing until it gets one). Its cookies are bound
  // to the peer endpoint of the switch's datagram endpoint.
  SctpListener(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int port, IoAcceptor* acceptor);
  // With a cookie book shared by several listeners, so that a cookie one of
  // them issued is good at another for the same peer (a listener made again
  // for it after it was dropped), and used only once among them all.
  // book: not null.
  SctpListener(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, int port, IoAcceptor* acceptor,
               std::shared_ptr<SctpCookieBook> book);
  // The book kept in a listening socket's shared slot (made there when the
  // slot is empty); the slot holds nothing else.
  static std::shared_ptr<SctpCookieBook> shareOf(std::shared_ptr<void>& socketShared);
  ~SctpListener() override;
  SctpListener(const SctpListener&) = delete;
  SctpListener& operator=(const SctpListener&) = delete;

  void setAcceptor(IoAcceptor* acceptor);
  // Copied into every association made from here on.
  void setProbeEnabled(bool enabled) { probeEnabled_ = enabled; }
  int port() const { return port_; }

  void handlePacket(int length, const unsigned char* bytes) override;

 private:
  void handleInit(const unsigned char* chunk, int length, uint16_t peerPort);
  // The association made, or null.
  SctpIo* handleCookieEcho(const unsigned char* chunk, int length, uint16_t peerPort, uint32_t tag);
  void send(SctpPacketWriter& packet);
  void trace(int level, const char* line) override;

  uint16_t port_;
  std::shared_ptr<SctpCookieBook> book_;
  SctpCookieKey key_;  // this peer's, from the book
  int indent_ = 0;
  IoAcceptor* acceptor_ = nullptr;  // not owned
  plat::SharedPtr<PortDgramSwitch> switch_;
  bool probeEnabled_ = false;
};

}  // namespace io
