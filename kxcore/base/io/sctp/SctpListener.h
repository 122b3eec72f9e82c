#pragma once

// The two ends that make associations. SctpListener is the passive side on
// one port of a port-keyed switch: it answers INIT with INIT ACK and a
// state cookie without keeping anything, and turns a valid COOKIE ECHO into
// an established association that it hands to its acceptor. SctpConnector
// is the active side: it starts one association on a switch and hands it
// to its callback once established, or reports why it failed.

#include <cstdint>
#include <memory>

#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "io/PacketAcceptor.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpCookieBook.h"
#include "io/sctp/SctpIo.h"
#include "plat/SharedPtr.h"

namespace io {

class IoAcceptor;
class PortDgramSwitch;
class SctpPacketWriter;

class SctpListener : public PacketAcceptor {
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
  void trace(int level, const char* line);
  void tracef(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  uint16_t port_;
  std::shared_ptr<SctpCookieBook> book_;
  SctpCookieKey key_;  // this peer's, from the book
  int indent_ = 0;
  int traceLevel_;
  IoAcceptor* acceptor_ = nullptr;  // not owned
  plat::SharedPtr<PortDgramSwitch> switch_;
  bool probeEnabled_ = false;
};

class SctpConnector : public IoConnectorBase, private IoHandler, private SctpIo::Progress {
 public:
  SctpConnector(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint16_t ownPort,
                uint16_t peerPort);
  ~SctpConnector() override;

  // The association while the connector still owns it (null after), for
  // its probe flag.
  SctpIo* association() { return io_; }

 protected:
  void startConnect() override;
  void cancel() override;

 private:
  void readable(Io*) override {}
  void writable(Io* io) override;
  void shutdownComplete(Io* io) override;
  void peerAnswered(SctpIo*) override {}

  SctpIo* io_;  // owned until handed over or abandoned
  plat::SharedPtr<PortDgramSwitch> switch_;
};

}  // namespace io
