#include "io/TcpListenerManager.h"

#include <errno.h>
#include <sys/socket.h>

#include <string>

#include "io/IpFilter.h"
#include "io/IpInfo.h"
#include "io/TcpIo.h"
#include "io/TcpListener.h"
#include "io/getLocalAddresses.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("TcpListenerManager");

}  // namespace

TcpAddrParseError::TcpAddrParseError(const char* text) noexcept : plat::Exception(text) {
  setType("TcpAddrParseError");
}

TcpListenerManager::TcpListenerManager(int port, IoAcceptor* acceptor)
    : port_(port), acceptor_(acceptor) {
  createListeners();
  if (port_ != 0 && acceptor_ && listeners_.empty()) {
    throw plat::Exception("unable to create listening sockets");
  }
}

TcpListenerManager::~TcpListenerManager() {
  stopListening();
}

void TcpListenerManager::setAcceptor(IoAcceptor* acceptor) {
  bool changed = (acceptor == nullptr) != (acceptor_ == nullptr);
  acceptor_ = acceptor;
  if (filter_) filter_->setNextAcceptor(acceptor);
  if (changed || listeners_.empty()) createListeners();
}

void TcpListenerManager::setPort(int port) {
  bool changed = port != port_;
  port_ = port;
  if (changed || listeners_.empty()) createListeners();
}

void TcpListenerManager::setLocalhostOnly(bool on) {
  bool changed = on != localhostOnly_;
  localhostOnly_ = on;
  if (changed || listeners_.empty()) createListeners();
}

void TcpListenerManager::setAddresses(const char* addresses) {
  plat::String value = plat::strIsEmpty(addresses) ? plat::String() : plat::String(addresses);
  bool changed = value.isNull() != addresses_.isNull() ||
                 (!value.isNull() && std::string(value.str()) != addresses_.str());
  addresses_ = value;
  if (changed || listeners_.empty()) createListeners();
}

bool TcpListenerManager::mayAccept(int length) const {
  return !filter_ || filter_->mayAccept(length);
}

void TcpListenerManager::setIpFilter(const char* text) {
  bool v4 = mayAccept(4);
  bool v6 = mayAccept(16);
  if (!text || localhostOnly_) {
    filter_.reset();
  } else {
    filter_ = std::make_unique<IpFilter>(text);
    filter_->setNextAcceptor(acceptor_);
  }
  if (v4 != mayAccept(4) || v6 != mayAccept(16) || listeners_.empty()) createListeners();
}

void TcpListenerManager::retryIfNone() {
  if (listeners_.empty()) createListeners();
}

void TcpListenerManager::stopListening() {
  for (auto& l : listeners_) {
    try {
      vlog.status("stopping listening on %s", l->localAddress().getName());
    } catch (plat::Exception& e) {
      vlog.status("stopping listening (no address info: %s)", e.message());
    }
    l.reset();
  }
  listeners_.clear();
}

void TcpListenerManager::createListeners() {
  systemError_.reset();
  parseError_.reset();
  otherError_.reset();
  stopListening();
  if (!acceptor_ || port_ == 0) return;

  try {
    bool listed = false;
    if (!addresses_.isNull() && !localhostOnly_) {
      std::string all = addresses_.str();
      size_t pos = 0;
      while (pos < all.size()) {
        size_t end = all.find_first_of(", ", pos);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) continue;
        listed = true;
        IpInfo address;
        try {
          address = IpInfo(entry.c_str(), port_);
        } catch (plat::Exception& e) {
          vlog.error("failed to parse address '%s': %s", entry.c_str(), e.message());
          parseError_.emplace(e.message());
          throw *parseError_;
        }
        listenOn(address);
      }
    }
    if (!listed) {
      listenOn(IpInfo(port_, localhostOnly_, AF_INET6));
      listenOn(IpInfo(port_, localhostOnly_, AF_INET));
      // IPv4 first.
      if (listeners_.size() == 2) std::swap(listeners_[0], listeners_[1]);
    }
  } catch (plat::Exception&) {
    stopListening();
    vlog.error("not accepting connections: failed to listen on at least one address.");
  }
}

void TcpListenerManager::listenOn(const IpInfo& address) {
  if (!mayAccept(address.family() == AF_INET6 ? 16 : 4)) return;
  try {
    auto listener = std::make_unique<TcpListener>(address);
    listener->setAcceptor(this);
    listener->setObserver(this);
    listeners_.push_back(std::move(listener));
    vlog.status("listening on %s", address.getName());
  } catch (plat::SystemException& e) {
    int err = e.errorNumber();
    if (address.family() == AF_INET6 && (err == EPFNOSUPPORT || err == EAFNOSUPPORT)) {
      vlog.debug("not listening on IPv6: not supported");
      return;
    }
    systemError_ = e;
    vlog.error("not listening on %s: %s", address.getName(), e.message());
    rethrowListenError();
  } catch (plat::Exception& e) {
    otherError_ = e;
    vlog.error("not listening on %s: %s", address.getName(), e.message());
    rethrowListenError();
  }
}

void TcpListenerManager::rethrowListenError() {
  if (systemError_) throw *systemError_;
  if (parseError_) throw *parseError_;
  if (otherError_) throw *otherError_;
}

plat::StringList TcpListenerManager::listeningEndpoints() {
  plat::StringList out;
  for (auto& l : listeners_) {
    try {
      const IpInfo& address = l->localAddress();
      if (!address.isAny()) {
        out.add(address.getHostStr());
        continue;
      }
      IpInfoList local = getLocalAddresses(address.family());
      for (const IpInfo& a : local.addresses)
        out.add(a.getHostStr());
    } catch (plat::Exception& e) {
      vlog.error("%s", e.message());
    }
  }
  return out;
}

bool TcpListenerManager::getListeners(std::vector<TcpListener*>* out) {
  if (out) {
    for (auto& l : listeners_)
      out->push_back(l.get());
  }
  return !listeners_.empty();
}

bool TcpListenerManager::hasNonLoopbackListener() {
  for (auto& l : listeners_) {
    try {
      if (!l->localAddress().isLoopback()) return true;
    } catch (plat::Exception&) {
      // A listener that cannot say is skipped.
    }
  }
  return false;
}

void TcpListenerManager::ioAccept(IoPtr io) {
  if (!filter_) {
    acceptor_->ioAccept(std::move(io));
    return;
  }
  int action = IpFilter::kReject;
  try {
    TcpIo* tcp = dynamic_cast<TcpIo*>(io.get());
    if (!tcp) throw plat::Exception("not a TCP connection");
    action = filter_->check(tcp->peerAddressInfo());
  } catch (plat::Exception& e) {
    vlog.debug("ioAccept: %s", e.message());
    action = IpFilter::kReject;
  }
  filter_->dispatch(std::move(io), action);
}

void TcpListenerManager::addressChanged(FdListener* listener) {
  if (observer_) observer_->addressChanged(listener);
}

}  // namespace io
