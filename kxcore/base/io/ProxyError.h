#pragma once

#include <memory>

#include "plat/Exception.h"
#include "plat/String.h"

namespace io {

// A failure of a connection through a proxy: "Proxy error via %s: %s (%s)"
// with the proxy, the message (or the kind's name) and the kind; type
// "ProxyError".
class ProxyError : public plat::Exception {
 public:
  enum class Kind {
    ConnectDenied,
    BadConnection,
    ConnectionError,
    BadProtocol,
    AuthenticationUnsupported,
    AuthenticationRequired,
    AuthenticationFailed,
    ConnectFailed,
  };

  ProxyError(Kind kind, const char* via, const char* message = nullptr);
  // The cause is not copied.
  ProxyError(const ProxyError& other);
  ProxyError& operator=(const ProxyError& other);
  ~ProxyError() override;

  Kind kind() const { return kind_; }
  // The kind's name, "invalid" for a value outside the list.
  const char* kindName() const { return kindText_; }
  static const char* kindName(Kind kind);
  const char* via() const { return via_.str(); }

  // An owned copy of the exception that caused this one, or null.
  const plat::Exception* cause() const { return cause_.get(); }
  // Keeps a copy of the cause with its own type (E is its dynamic type).
  template <class E>
  void setCause(const E& cause) {
    cause_ = std::make_unique<E>(cause);
  }

 private:
  Kind kind_;
  char kindText_[32];
  plat::String via_;
  std::unique_ptr<plat::Exception> cause_;
};

}  // namespace io
