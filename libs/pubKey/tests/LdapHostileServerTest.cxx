// A directory that announces a message of gigabytes: the library would
// reserve whatever length a message announces before reading it, so the
// search must fail as an LDAP failure without that reservation.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "Skip.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUBKEY_MALLOC_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PUBKEY_MALLOC_HOOK 1
#endif
#ifdef PUBKEY_MALLOC_HOOK
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

std::atomic<size_t> gLargest{0};
std::atomic<bool> gWatching{false};

#ifdef PUBKEY_MALLOC_HOOK
void onMalloc(const volatile void*, size_t size) {
  if (gWatching && size > gLargest) gLargest = size;
}
void onFree(const volatile void*) {}
#endif

// Takes one connection, reads the request and answers with a message head
// that announces 2 GiB, a little of its body, then closes.
void hostileAnswer(int listener) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return;
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  char req[1024];
  pollfd r{fd, POLLIN, 0};
  if (poll(&r, 1, 10000) > 0 && read(fd, req, sizeof req) > 0) {
    std::string head("\x30\x84\x7f\xff\xff\xff\x02\x01\x01", 9);
    head += std::string(64, 'x');
    (void)!write(fd, head.data(), head.size());
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

TEST(LdapHostileServer, AHugeAnnouncedMessageFailsWithoutItsReservation) {
  zeltest::TrustedDir config("zel-ldaplib");
  if (!config.ok()) ZEL_SKIP_MISSING() << config.whyNot();
  if (!pubkeytest::TestSlapd::linkLdapLib(config.path()))
    ZEL_SKIP_MISSING() << "libldap (Debian package libldap-2.5-0) is not installed";
  pubKey::setLdapConfigDirForTests(config.path().c_str());

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::thread server(hostileAnswer, listener);

#ifdef PUBKEY_MALLOC_HOOK
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
#endif
  bool failed = false;
  try {
    pubKey::LdapConnection conn(false, "127.0.0.1", ntohs(a.sin_port), nullptr, nullptr);
    gWatching = true;
    pubKey::LdapAttrSearch search(conn, "dc=zel,dc=test", "userCertificate", 2, "(cn=*)", 5);
  } catch (plat::Exception&) {
    failed = true;
  }
  gWatching = false;
  server.join();
  close(listener);
  EXPECT_TRUE(failed) << "the search took the message";
#ifdef PUBKEY_MALLOC_HOOK
  EXPECT_LT(gLargest.load(), size_t(256) << 20) << "a reservation of what the server announced";
#endif
}

}  // namespace
