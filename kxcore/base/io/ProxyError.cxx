#include "io/ProxyError.h"

namespace io {

const char* ProxyError::kindName(Kind kind) {
  switch (kind) {
    case Kind::ConnectDenied:
      return "ConnectDenied";
    case Kind::BadConnection:
      return "BadConnection";
    case Kind::ConnectionError:
      return "ConnectionError";
    case Kind::BadProtocol:
      return "BadProtocol";
    case Kind::AuthenticationUnsupported:
      return "AuthenticationUnsupported";
    case Kind::AuthenticationRequired:
      return "AuthenticationRequired";
    case Kind::AuthenticationFailed:
      return "AuthenticationFailed";
    case Kind::ConnectFailed:
      return "ConnectFailed";
  }
  return "invalid";
}

ProxyError::ProxyError(Kind kind, const char* via, const char* message)
    : kind_(kind), via_(via ? via : "") {
  kindText_[0] = '\0';
  plat::strCopySafe(kindText_, kindName(kind), sizeof(kindText_));
  setMessage("");
  appendf("Proxy error via %s: %s (%s)", via_.str(), message ? message : kindText_, kindText_);
  setType("ProxyError");
}

ProxyError::ProxyError(const ProxyError& other)
    : plat::Exception(other), kind_(other.kind_), via_(other.via_) {
  plat::strCopySafe(kindText_, other.kindText_, sizeof(kindText_));
}

ProxyError& ProxyError::operator=(const ProxyError& other) {
  if (this != &other) {
    plat::Exception::operator=(other);
    kind_ = other.kind_;
    plat::strCopySafe(kindText_, other.kindText_, sizeof(kindText_));
    via_ = other.via_;
    cause_.reset();
  }
  return *this;
}

ProxyError::~ProxyError() = default;

}  // namespace io
