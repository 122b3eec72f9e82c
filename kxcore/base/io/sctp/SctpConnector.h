#pragma once

// The active side that makes an association: it starts one on a switch and
// hands it to its callback once established, or reports why it failed.

#include <cstdint>

#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "io/sctp/SctpIo.h"
#include "plat/SharedPtr.h"

namespace io {

class PortDgramSwitch;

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
