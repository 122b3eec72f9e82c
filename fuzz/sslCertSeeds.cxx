// Seeds of the certificate and engine harness, taken from the built-in
// bundle of public roots (each root as DER and as PEM, the bundle itself)
// and TLS records of a server.

#include <string>
#include <vector>

#include "plat/BuiltInResource.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/builtInCaCerts.h"

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> out;
  ssl::registerBuiltInCaCerts();
  plat::BuiltInResource bundle = plat::findBuiltInResource("cacerts.pem");
  std::string text(reinterpret_cast<const char*>(bundle.data), size_t(bundle.length));
  ssl::SslCertList certs = ssl::readPemCertificates(int(text.size()), text.data());
  for (size_t i = 0; i < certs.size() && i < 40; i++) {
    const auto& der = certs[i]->derCertificate();
    out.push_back(std::string(1, '\0') +
                  std::string(reinterpret_cast<const char*>(der.bytes), size_t(der.length)));
  }
  size_t begin = text.find("-----BEGIN CERTIFICATE-----");
  size_t end = text.find("-----END CERTIFICATE-----", begin);
  out.push_back(std::string(1, '\1') + text.substr(0, end + 26));
  out.push_back(std::string(1, '\1') + text.substr(0, 20000));
  // A ServerHello record, then an alert, then application data.
  std::string hello = std::string("\x16\x03\x03\x00\x2A\x02\x00\x00\x26\x03\x03", 11) +
                      std::string(32, 'r') + std::string("\x00\xC0\x2B\x00", 4);
  out.push_back(std::string(1, '\2') + hello);
  out.push_back(std::string(1, '\2') + std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
  out.push_back(std::string(1, '\2') + hello + std::string("\x17\x03\x03\x00\x10", 5) +
                std::string(16, 'a'));
  return out;
}
