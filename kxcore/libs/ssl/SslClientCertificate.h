#pragma once

// The certificate and private key a TLS client presents when the server
// asks for one. Whoever holds the record owns it; the TLS engine keeps its
// own shared references while the library refers to them.

#include "plat/SharedPtr.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslPrivateKey.h"

namespace ssl {

struct SslClientCertificate {
  SslCertPtr certificate;
  // Without a key no client certificate is configured.
  plat::SharedPtr<SslPrivateKey> key;
};

}  // namespace ssl
