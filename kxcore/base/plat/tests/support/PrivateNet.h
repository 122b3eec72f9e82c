#pragma once

// A private network namespace for tests whose network must misbehave in a
// way loopback never does (a queue that fills, so that a send would block):
// the body runs in a forked child inside a new namespace with lo up and a
// tc queueing discipline on it. Needs root and iproute2's tc.
//
//   ForkedRun r = zeltest::runInPrivateNet("tbf rate 8mbit burst 1600 limit 1000000", [&] {
//     ...  // EXPECT_* as usual; they fail the child
//   });
//   if (r.status == zeltest::kPrivateNetMissing) ZEL_SKIP_MISSING() << r.out;
//   EXPECT_EQ(r.status, 0) << r.out;

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "ChildRun.h"
#include "Skip.h"

namespace zeltest {

// The child's exit status when the namespace could not be made; its output
// says why.
constexpr int kPrivateNetMissing = 77;

inline ForkedRun runInPrivateNet(const char* loQdisc, const std::function<void()>& fn) {
  return runForked({1, 2}, [&] {
    if (unshare(CLONE_NEWNET) != 0) {
      printf("unshare(CLONE_NEWNET): %s (needs root)\n", strerror(errno));
      fflush(stdout);
      _exit(kPrivateNetMissing);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    const bool up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    const std::string tc = std::string("tc qdisc add dev lo root ") + loQdisc + " 2>&1";
    if (!up || system(tc.c_str()) != 0) {
      printf("%s\n", up ? ("cannot run: " + tc).c_str() : "cannot bring lo up");
      fflush(stdout);
      _exit(kPrivateNetMissing);
    }
    fn();
  });
}

}  // namespace zeltest
