#pragma once

// The answer to a SHUTDOWN ACK for an association that is not (or no
// longer) here. When our last SHUTDOWN COMPLETE is lost the peer sends its
// SHUTDOWN ACK again, and without an answer it gives up on an association
// that in fact ended cleanly. The answer is a SHUTDOWN COMPLETE with the T
// bit that carries the packet's own tag, made from the packet alone:
// nothing is kept for its source, whoever claims to have sent it, and the
// answer is no larger than what it answers.
//
// A listener on the port answers itself. Where nothing listens (the
// connecting side), an association that ends by sending SHUTDOWN COMPLETE
// leaves a SctpShutdownAnswer on its switch for as long as the peer's
// first few retransmissions take; it holds the switch, and so its socket,
// that long and no longer.

#include <cstdint>

#include "io/PacketAcceptor.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace io {

class Dgram;
class PortDgramSwitch;

// Sends the answer on dgram when the packet asks for one (a valid packet
// with a SHUTDOWN ACK, and neither an ABORT nor a SHUTDOWN COMPLETE);
// whether it did. A failed send is not raised: the peer asks again.
bool answerStrayShutdownAck(Dgram* dgram, int length, const unsigned char* bytes);

class SctpShutdownAnswer : public PacketAcceptor, private plat::Timer::Callback {
 public:
  // Answers on the switch's datagrams that no key takes, for ms from now
  // (or longer, when one already answers there). Nothing where a listener
  // holds ownPort (it answers) or another receiver takes those datagrams. Each lives on the calling
  // thread's loop; one left when that loop ends goes with the next one made on the thread, or with
  // the thread.
  static void keep(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch, uint16_t ownPort, int ms);
  // Those alive on the calling thread.
  static size_t liveCount();

  ~SctpShutdownAnswer() override;
  SctpShutdownAnswer(const SctpShutdownAnswer&) = delete;
  SctpShutdownAnswer& operator=(const SctpShutdownAnswer&) = delete;

  void handlePacket(int length, const unsigned char* bytes) override;

 private:
  explicit SctpShutdownAnswer(const plat::SharedPtr<PortDgramSwitch>& dgramSwitch);
  bool handleTimeout(plat::Timer* timer) override;

  plat::SharedPtr<PortDgramSwitch> switch_;
  plat::Timer timer_;
};

}  // namespace io
