#pragma once

// One non-blocking TCP connect to one address. There is no time-out here:
// an attempt ends when the system's connect ends, or when the connector is
// deleted, which abandons it.

#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "io/IpInfo.h"
#include "plat/String.h"

namespace io {

class TcpIo;

class TcpAddrConnector : public IoConnectorBase, private IoHandler {
 public:
  // connectName: shown as the connection's host, or null.
  TcpAddrConnector(IpInfo address, const char* connectName);
  ~TcpAddrConnector() override;

  // Blocking: a connected TcpIo the caller owns. Raises
  // plat::SystemException "socket" or "connect".
  Io* connect() override;

  const IpInfo& address() const { return address_; }

 protected:
  void startConnect() override;
  void cancel() override;

 private:
  void readable(Io*) override {}
  void writable(Io* io) override;
  void attemptFailed(const plat::Exception& e);

  IpInfo address_;
  TcpIo* io_ = nullptr;  // owned until handed over
  plat::String connectName_;
};

}  // namespace io
