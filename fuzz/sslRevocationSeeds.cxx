// Seeds of the revocation harness, made by the tests' CA script (OCSP
// responses of `openssl ocsp`, CRLs of `openssl ca -gencrl`, plain and
// encrypted PEM keys).

#include <string>
#include <vector>

#include "sslRevocationFuzz.h"

std::vector<std::string> fuzzSeeds() {
  const std::string dir = ssl_fuzz::revocationDir() + "/";
  std::vector<std::string> out;
  for (const char* name : {"resp-good.der", "resp-revoked.der", "resp-chain.der"})
    out.push_back(std::string(1, '\0') + ssl_fuzz::readFile(dir + name));
  out.push_back(std::string(1, '\0') + std::string("\x30\x03\x0A\x01\x03", 5));
  for (const char* name : {"ca.crl", "ca-sha1.crl", "other.crl"})
    out.push_back(std::string(1, '\1') + ssl_fuzz::readFile(dir + name));
  for (const char* name :
       {"rsa2048.pem", "ec384.pem", "rsa2048-aes.pem", "ec384-aes.pem", "rsa2048-p8des3.pem"})
    out.push_back(std::string(1, '\2') + ssl_fuzz::readFile(dir + name));
  return out;
}
