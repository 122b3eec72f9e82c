// Fuzz harness of the certificate readers and the TLS engine. The first
// byte picks what the rest is fed to:
//   0: one DER certificate, then every reader over it and over the bytes
//      as a raw Extensions block;
//   1: PEM text, as one certificate and as a bundle;
//   2: "server" bytes for a client handshake and the data phase.
// Every input must end in success or an exception, never a crash.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "ssl/MbedTlsEngine.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/SslCertificate.h"
#include "ssl/X509Readers.h"

namespace {

void exercise(const ssl::SslCertificate& c) {
  try {
    c.crlUrls();
  } catch (plat::Exception&) {
  }
  try {
    c.ocspUrls();
  } catch (plat::Exception&) {
  }
  try {
    delete c.rsaPublicKey();
  } catch (plat::Exception&) {
  }
  try {
    delete c.ecdsaPublicKey();
  } catch (plat::Exception&) {
  }
  try {
    c.checkValidity();
  } catch (plat::Exception&) {
  }
  c.hasExtendedKeyUsage("1.3.6.1.5.5.7.3.1");
}

void readers(const unsigned char* p, int n) {
  std::vector<ssl::AltName> names;
  std::vector<plat::String> urls;
  ssl::readSubjectAltNames(p, n, names);
  ssl::readOcspUrls(p, n, urls);
  try {
    ssl::readCrlUrls(p, n, urls);
  } catch (plat::Exception&) {
  }
}

void handshake(const unsigned char* p, int n) {
  auto* lookup = new ssl::SslCertLookupCustom;
  ssl::MbedTlsTrustManager trust(lookup);
  ssl::MbedTlsEngine engine(&trust, ssl::tlsProfileSuites(0), "fuzz.example::443");
  rdr::MemInStream in(p, n);
  rdr::MemOutStream out;
  rdr::MemIoStream plain(nullptr, 10240);
  try {
    for (int i = 0; i < 64 && !engine.handshake(in, out); i++) {
    }
    engine.read(in, plain);
  } catch (plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned char* p = data + 1;
  const int n = int(size - 1);
  switch (data[0] % 3) {
    case 0: {
      // An exact copy, so a read past the end is caught.
      std::vector<unsigned char> copy(p, p + n);
      try {
        ssl::SslCertPtr c = ssl::SslCertificate::fromDer(n, copy.data());
        exercise(*c);
      } catch (plat::Exception&) {
      }
      readers(copy.data(), n);
      break;
    }
    case 1: {
      std::string text(reinterpret_cast<const char*>(p), size_t(n));
      try {
        ssl::SslCertPtr c = ssl::SslCertificate::fromPem(text.c_str());
        exercise(*c);
      } catch (plat::Exception&) {
      }
      try {
        for (const auto& c : ssl::readPemCertificates(n, text.data()))
          exercise(*c);
      } catch (plat::Exception&) {
      }
      break;
    }
    default:
      handshake(p, n);
      break;
  }
  return 0;
}
