// Logins parked at their challenge against the real Xzel-core: one host's
// crowd of them is bounded and costs one descriptor each, so another
// host's owner still logs in; a login silent at its challenge is closed at
// its own bound while one that answers has the whole authentication time.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "SctpSocketBridge.h"
#include "SecTypeViewer.h"
#include "XzelRawLogin.h"
#include "XzelRfbViewer.h"
#include "XzelViewer.h"
#include "svr/LoginCap.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xzeltest;
using Clock = std::chrono::steady_clock;

// An IPv4 address of this machine other than loopback, or none.
bool otherAddress(in_addr* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    const in_addr a = ((sockaddr_in*)i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    *out = a;
    found = true;
  }
  freeifaddrs(list);
  return found;
}

// Whether the server closes fd within ms.
bool closedWithin(int fd, int ms) {
  std::string got;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t r = read(fd, &c, 1);
    if (r <= 0) return true;
  }
  return false;
}

// The socket inodes the process holds, with how many descriptors each.
std::map<std::string, int> socketDescriptors(pid_t pid) {
  std::map<std::string, int> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[128] = "";
    const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, (size_t)n).rfind("socket:", 0) == 0)
      out[std::string(target, (size_t)n)]++;
  }
  closedir(d);
  return out;
}

// The challenge parkedRetrying read last.
std::string lastChallenge;

// A login parked at its challenge, trying again while the server refuses
// it (a place comes free once the server has seen a connection go); -1
// after 20 s.
int parkedRetrying(in_addr addr, int port) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    const int fd = connectTcp(addr, port);
    if (fd < 0) return -1;
    lastChallenge = toChallenge(fd);
    if (lastChallenge.size() == 16) return fd;
    close(fd);
    usleep(50000);
  }
  return -1;
}

struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds)
      close(fd);
  }
};

// 600 logins of one host parked at their challenge: the host holds no
// more than its bound of them, each on one descriptor, over TCP and UDP
// alike; the log names the host, and the owner, from another address,
// logs in and is served.
TEST(XzelParkedLogin, OneHostsParkedLoginsLeaveAnotherHostsOwnerServed) {
  in_addr other;
  if (!otherAddress(&other)) ZEL_SKIP_MISSING() << "no IPv4 address other than loopback";
  int n = 0;
  std::unique_ptr<Server> s =
      startOnFreeDisplay(XZEL_CORE,
                         {"-geometry", "640x480", "localhost=0", "IpListenProtocols=TCP,UDP",
                          "SecurityTypes=ZelAuth", "Password=" + storedPassword()},
                         {"USER=zeltest"}, &n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  const int port = 5900 + n;
  in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  Fds parked;
  int refused = 0;
  for (int i = 0; i < 600; i++) {
    const int fd = connectTcp(loopback, port);
    ASSERT_GE(fd, 0) << i;
    if (toChallenge(fd).size() == 16) {
      parked.fds.push_back(fd);
    } else {
      refused++;
      close(fd);
    }
  }
  EXPECT_EQ(parked.fds.size(), size_t(svr::LoginCap::kDefaultMaxPerHost));
  EXPECT_EQ(refused, 600 - svr::LoginCap::kDefaultMaxPerHost);
  EXPECT_NE(s->err().find("127.0.0.1 has 128 connections still to authenticate: refusing more"),
            std::string::npos)
      << s->err();
  // The soft descriptor limit raised to the hard one at start.
  {
    std::istringstream limits(readFile("/proc/" + std::to_string(s->pid()) + "/limits"));
    std::string line;
    while (std::getline(limits, line)) {
      if (line.rfind("Max open files", 0) != 0) continue;
      std::istringstream fields(line.substr(14));
      std::string soft, hard;
      fields >> soft >> hard;
      EXPECT_EQ(soft, hard == "unlimited" ? "1048576" : hard) << line;
    }
  }
  // One descriptor per connection: no socket on two.
  const std::map<std::string, int> sockets = socketDescriptors(s->pid());
  EXPECT_GE(sockets.size(), parked.fds.size());
  for (const auto& [inode, count] : sockets)
    EXPECT_EQ(count, 1) << inode << " is held " << count << " times";

  {
    // The same bound, whatever the transport.
    SCOPED_TRACE("an association of the crowd's host over UDP");
    sctptest::SctpSocketBridge link("127.0.0.1", port);
    ASSERT_GE(link.fd(), 0) << link.error() << "\n" << s->err();
    EXPECT_EQ(toChallenge(link.fd(), 5000), "");
  }
  {
    SCOPED_TRACE("the owner, from another address");
    const int fd = connectTcp(other, port);
    ASSERT_GE(fd, 0);
    Viewer owner(AdoptFd(), fd);
    try {
      ASSERT_EQ(owner.handshake(2, kPassword), "") << s->err();
      owner.init();
      EXPECT_EQ(owner.si.width, kW);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s->err();
    }
  }
  // A parked login that goes leaves a place; one that logs in no longer
  // counts against its host.
  {
    SCOPED_TRACE("a login of the crowd's host that answers");
    close(parked.fds.back());
    parked.fds.pop_back();
    const int fd = parkedRetrying(loopback, port);
    ASSERT_GE(fd, 0) << "no place came free\n" << s->err();
    parked.fds.push_back(fd);
    ASSERT_TRUE(writeAll(fd, rfbtest::classicResponse(lastChallenge, kPassword)));
    std::string result;
    ASSERT_TRUE(readExactly(fd, result, 4, 20000));
    EXPECT_EQ(result, std::string(4, '\0'));
    const int more = parkedRetrying(loopback, port);
    EXPECT_GE(more, 0) << "the logged-in viewer still counts\n" << s->err();
    if (more >= 0) parked.fds.push_back(more);
  }
  EXPECT_TRUE(s->alive());
}

struct AnswerCase {
  const char* what;
  int pieces;   // the answer in this many pieces; 0: silent
  int pauseMs;  // between pieces
  bool closed;  // closed before it could log in
};
const AnswerCase kAnswers[] = {
    {"silent at its challenge", 0, 0, true},
    // Longer in all than the bound, never silent for as long.
    {"answering in pieces", 4, 1200, false},
};

// A login silent at its challenge is closed at AuthResponseTimeout, long
// before AuthTimeout; one that keeps answering gets in.
TEST(XzelParkedLogin, ASilentLoginIsClosedAtItsBoundAndAnAnsweringOneGetsIn) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=ZelAuth",
                           "Password=" + storedPassword(), "AuthResponseTimeout=2"});
  ASSERT_TRUE(s.running()) << s.err();
  in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.what);
    const int fd = connectTcp(loopback, s.port());
    ASSERT_GE(fd, 0);
    Fds hold{{fd}};
    const std::string challenge = toChallenge(fd);
    ASSERT_EQ(challenge.size(), 16u) << s.err();
    const auto start = Clock::now();
    if (c.pieces == 0) {
      ASSERT_TRUE(closedWithin(fd, 30000)) << "still open after 30 s";
      const double took = std::chrono::duration<double>(Clock::now() - start).count();
      EXPECT_GE(took, 1.9);
      EXPECT_LT(took, 15.0);
      continue;
    }
    const std::string answer = rfbtest::classicResponse(challenge, kPassword);
    const size_t step = answer.size() / (size_t)c.pieces;
    for (int i = 0; i < c.pieces; i++) {
      usleep((useconds_t)c.pauseMs * 1000);
      ASSERT_TRUE(writeAll(fd, answer.substr((size_t)i * step, step)));
    }
    std::string result;
    ASSERT_TRUE(readExactly(fd, result, 4, 20000)) << s.err();
    EXPECT_EQ(result, std::string(4, '\0'));
  }
  EXPECT_NE(s.err().find("The authentication period has timed out."), std::string::npos) << s.err();
}

}  // namespace
