#pragma once

// The listening sockets for one port: on the IPv6 and IPv4 wildcard
// addresses, on loopback only, or on a given list of addresses, optionally
// behind an IP filter. Listening is all or nothing: one address that cannot
// be parsed or bound leaves the manager without listeners (an IPv6 address
// on a system without IPv6 is skipped). Every change of a setting stops all
// listeners and listens again; connections already accepted stay.

#include <memory>
#include <optional>
#include <vector>

#include "io/FdAddressChanged.h"
#include "io/IoAcceptor.h"
#include "io/Listener.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace io {

class IpFilter;
class IpInfo;
class TcpListener;

// An entry of the address list that is no address; type "TcpAddrParseError".
class TcpAddrParseError : public plat::Exception {
 public:
  explicit TcpAddrParseError(const char* text) noexcept;
};

class TcpListenerManager : public Listener, private IoAcceptor, private FdAddressChanged {
 public:
  // port 0: do not listen. acceptor: not owned. Raises plat::Exception
  // "unable to create listening sockets" when a port and an acceptor are
  // given and not a single listener could be made.
  TcpListenerManager(int port, IoAcceptor* acceptor);
  ~TcpListenerManager() override;

  void setAcceptor(IoAcceptor* acceptor) override;
  void setPort(int port);
  void setLocalhostOnly(bool on);
  // Addresses separated by commas or blanks; empty or null: the wildcards.
  void setAddresses(const char* addresses);
  // Filter text (see IpFilter), or null for none. Ignored while
  // localhostOnly is set.
  void setIpFilter(const char* text);
  // observer: not owned; told about address changes of any listener.
  void setAddressObserver(FdAddressChanged* observer) { observer_ = observer; }
  void retryIfNone();

  // Numeric hosts, one per listener; a wildcard listener stands for every
  // local address of its family.
  plat::StringList listeningEndpoints();
  // Appends the listeners (still owned here) when out is given.
  bool getListeners(std::vector<TcpListener*>* out);
  bool hasNonLoopbackListener();
  // Raises the failure of the last attempt to listen, if any.
  void rethrowListenError();

 private:
  void ioAccept(IoPtr io) override;
  void addressChanged(FdListener* listener) override;

  void createListeners();
  void stopListening();
  void listenOn(const IpInfo& address);
  bool mayAccept(int length) const;

  std::vector<std::unique_ptr<TcpListener>> listeners_;
  plat::String addresses_;  // null: none
  int port_;
  bool localhostOnly_ = false;
  IoAcceptor* acceptor_;                  // not owned
  FdAddressChanged* observer_ = nullptr;  // not owned
  std::unique_ptr<IpFilter> filter_;
  std::optional<plat::SystemException> systemError_;
  std::optional<TcpAddrParseError> parseError_;
  std::optional<plat::Exception> otherError_;
};

}  // namespace io
