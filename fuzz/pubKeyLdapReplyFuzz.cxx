// A directory's bytes into an attribute search: a loopback stand-in takes
// the search request and answers with the input, then closes. Whatever it
// sends, the search ends with its values and DNs or an LDAP failure, keeps
// within its bounds, and never hangs past its time limit.
//
// Input: the bytes of the answer (message id 1: the first request of a new
// connection).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "TestSlapd.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "ldap reply harness: %s\n", what);
  abort();
}

struct Setup {
  zeltest::TrustedDir config{"zel-ldaplib"};
  int listener = -1;
  int port = 0;
  Setup() {
    if (!config.ok() || !pubkeytest::TestSlapd::linkLdapLib(config.path()))
      fail("no libldap behind a trusted link");
    pubKey::setLdapConfigDirForTests(config.path().c_str());
    pubKey::setLdapSearchBoundsForTests(64, 1 << 16);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      fail("no loopback listener");
    port = ntohs(a.sin_port);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void answer(int listener, const uint8_t* data, size_t size) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return;
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  unsigned char req[1024];
  pollfd r{fd, POLLIN, 0};
  if (poll(&r, 1, 5000) > 0 && read(fd, req, sizeof req) > 0) {
    while (size > 0) {
      ssize_t n = write(fd, data, size);
      if (n <= 0) break;
      data += n;
      size -= size_t(n);
    }
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  Setup& s = setup();
  std::thread server(answer, s.listener, data, size);
  try {
    pubKey::LdapConnection conn(false, "127.0.0.1", s.port, nullptr, nullptr);
    pubKey::LdapAttrSearch search(conn, "dc=zel,dc=test", "userCertificate", 2, "(cn=*)", 5);
    if (search.values.size() > 64) fail("more values than the bound");
    size_t bytes = 0;
    for (const auto& v : search.values) bytes += v.size();
    if (bytes > (1 << 16)) fail("more bytes than the bound");
  } catch (plat::Exception&) {
  }
  server.join();
  return 0;
}
