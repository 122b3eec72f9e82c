// Fuzz harness of the revocation objects. The first byte picks what the
// rest is fed to:
//   0: an OCSP response, then verify and checkCertStatus against the test
//      CA and its leaf, strict and legacy, with and without a nonce;
//   1: a DER CRL, then verify and checkCertificate;
//   2: PEM private-key text, without and with a password, then the key
//      objects.
// Every input must end in success or an exception, never a crash. The
// certificates come from the tests' CA, made on first use.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "ssl/OcspResponse.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslPrivateKey.h"
#include "ssl/SslRevocationList.h"
#include "sslRevocationFuzz.h"

namespace ssl_fuzz {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& revocationDir() {
  static const std::string dir = [] {
    // A changed script makes a new directory.
    const std::string d =
        std::string(ZEL_FUZZ_SCRATCH) + "/revocation-" +
        std::to_string(std::hash<std::string>()(readFile(ZEL_SSL_REVOCATION_SCRIPT)));
    const std::string lock = std::string(ZEL_FUZZ_SCRATCH) + "/revocation.lock";
    int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) flock(fd, LOCK_EX);
    std::string cmd = "test -e '" + d + "/done' || { rm -rf '" + d + "' && bash '" +
                      ZEL_SSL_REVOCATION_SCRIPT "' '" + d + "'; }";
    if (system(cmd.c_str()) != 0) abort();
    if (fd >= 0) close(fd);
    return d;
  }();
  return dir;
}

}  // namespace ssl_fuzz

namespace {

struct Material {
  ssl::SslCertPtr ca, good, sub;
  plat::MBuf<unsigned char> nonce;
  Material() {
    auto cert = [](const char* name) {
      return ssl::SslCertificate::fromPem(
          ssl_fuzz::readFile(ssl_fuzz::revocationDir() + "/" + name + ".crt").c_str());
    };
    ca = cert("ca");
    good = cert("good");
    sub = cert("sub");
    const unsigned char bytes[32] = {1, 2, 3};
    nonce.assign(bytes, 32);
  }
};

const Material& material() {
  static const Material m;
  return m;
}

template <typename F>
void quietly(F&& f) {
  try {
    f();
  } catch (plat::Exception&) {
  }
}

void ocsp(const unsigned char* p, int n) {
  const Material& m = material();
  std::unique_ptr<ssl::OcspResponse> r;
  try {
    r.reset(ssl::OcspResponse::create(n, p));
  } catch (plat::Exception&) {
    return;
  }
  const int64_t now = plat::timeNow();
  plat::MBuf<unsigned char> none;
  for (int strict = 0; strict < 2; strict++) {
    r->strictProfile = strict;
    quietly([&] { r->verify(*m.ca, none, now); });
    quietly([&] { r->verify(*m.ca, m.nonce, now); });
  }
  quietly([&] { r->checkCertStatus(*m.good, *m.ca, now); });
  quietly([&] { r->checkCertStatus(*m.sub, *m.ca, now); });
  quietly([&] { r->nextUpdate(*m.good, *m.ca); });
}

void crl(const unsigned char* p, int n) {
  const Material& m = material();
  std::unique_ptr<ssl::SslRevocationList> list;
  try {
    list.reset(ssl::SslRevocationList::create(n, p));
  } catch (plat::Exception&) {
    return;
  }
  for (int strict = 0; strict < 2; strict++) {
    list->strictProfile = strict;
    quietly([&] { list->verify(*m.ca); });
  }
  quietly([&] { list->checkCertificate(*m.good); });
}

void key(const unsigned char* p, int n) {
  std::string text(reinterpret_cast<const char*>(p), size_t(n));
  for (const char* password : {static_cast<const char*>(nullptr), "secret"}) {
    quietly([&] {
      plat::SharedPtr<ssl::SslPrivateKey> k = ssl::SslPrivateKey::fromPem(text.c_str(), password);
      if (!k) return;
      quietly([&] { delete k->rsaPrivateKey(); });
      quietly([&] { delete k->ecdsaPrivateKey(); });
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // An exact copy, so a read past the end is caught.
  std::vector<unsigned char> copy(data + 1, data + size);
  const int n = int(size - 1);
  switch (data[0] % 3) {
    case 0:
      ocsp(copy.data(), n);
      break;
    case 1:
      crl(copy.data(), n);
      break;
    default:
      key(copy.data(), n);
      break;
  }
  return 0;
}
