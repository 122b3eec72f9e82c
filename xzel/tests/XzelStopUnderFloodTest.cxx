// SIGTERM ends the real Xzel-core within its stop time while viewers flood
// it: TCP connections opened and dropped, logins parked at their
// challenge, a logged-in viewer's keys, and datagrams at its UDP port.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "XzelRawLogin.h"
#include "XzelRfbViewer.h"
#include "XzelViewer.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace xzeltest;
using Clock = std::chrono::steady_clock;

// An administrator's stop must not hang: well within what service
// managers wait before they kill (systemd: 90 s), with room for the
// sanitizers on a busy machine.
constexpr int kStopSeconds = 10;

in_addr loopback() {
  in_addr a;
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Connections opened and dropped as fast as they go.
void connectFlood(int port, const std::atomic<bool>& stop, std::atomic<long>& done) {
  while (!stop) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr = loopback();
    if (connect(fd, (sockaddr*)&a, sizeof(a)) == 0) done++;
    close(fd);
  }
}

// Logins parked at their challenge, the oldest dropped for a new one.
void parkFlood(int port, const std::atomic<bool>& stop, std::atomic<long>& done) {
  std::deque<int> parked;
  while (!stop) {
    const int fd = connectTcp(loopback(), port);
    if (fd < 0) continue;
    if (toChallenge(fd, 1000).size() == 16) {
      parked.push_back(fd);
      done++;
    } else
      close(fd);
    if (parked.size() > 600) {
      close(parked.front());
      parked.pop_front();
    }
  }
  for (int fd : parked)
    close(fd);
}

// A logged-in viewer's key presses and releases, unpaced.
void keyFlood(int port, const std::atomic<bool>& stop, std::atomic<long>& done) {
  Viewer v(port);
  try {
    if (v.handshake(2, kPassword) != "") return;
    v.init();
  } catch (rfbtest::ClientError&) {
    return;
  }
  std::string burst;
  for (int i = 0; i < 512; i++)
    for (int down = 1; down >= 0; down--)
      burst += rfbtest::Bytes().u8(4).u8(uint8_t(down)).u16(0).u32(0x61 + i % 26).s;
  size_t at = 0;
  while (!stop) {
    const ssize_t n = send(v.fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at = (at + (size_t)n) % burst.size();
      done += n;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
    if (n < 0) {
      pollfd p = {v.fd, POLLOUT, 0};
      poll(&p, 1, 10);
    }
  }
}

// Datagrams of every size to the UDP port, from many source ports.
void datagramFlood(int port, const std::atomic<bool>& stop, std::atomic<long>& done) {
  std::vector<int> fds;
  for (int i = 0; i < 64; i++)
    fds.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr = loopback();
  std::string junk(1500, '\0');
  for (size_t i = 0; i < junk.size(); i++)
    junk[i] = char(i * 131 + 7);
  for (unsigned n = 0; !stop; n++) {
    const size_t len = 12 + (n * 37) % 1400;
    if (sendto(fds[n % fds.size()], junk.data(), len, MSG_DONTWAIT, (sockaddr*)&a, sizeof(a)) > 0)
      done++;
  }
  for (int fd : fds)
    close(fd);
}

// Each counts what it got done (connections, logins parked, bytes of keys,
// datagrams): a flood that did nothing proves nothing.
using Flood = void (*)(int, const std::atomic<bool>&, std::atomic<long>&);

struct FloodCase {
  const char* what;
  std::vector<Flood> floods;  // each on threads of its own
};
const FloodCase kFloods[] = {
    {"TCP connections", {connectFlood, connectFlood, connectFlood, connectFlood}},
    {"parked logins", {parkFlood, parkFlood}},
    {"keys", {keyFlood}},
    {"UDP datagrams", {datagramFlood, datagramFlood}},
    // The key flood's viewer logs in first and the park flood parks one
    // before the connection floods start: those soon fill the host's
    // bound of logins in progress, and the others would be refused.
    {"all at once", {keyFlood, parkFlood, connectFlood, connectFlood, datagramFlood}},
};

TEST(XzelStopUnderFlood, SigtermEndsTheServerWithinItsStopTimeUnderEveryFlood) {
  for (const FloodCase& c : kFloods) {
    SCOPED_TRACE(c.what);
    int n = 0;
    std::unique_ptr<Server> s =
        startOnFreeDisplay(XZEL_CORE,
                           {"-geometry", "640x480", "localhost=1", "IpListenProtocols=TCP,UDP",
                            "SecurityTypes=ZelAuth", "Password=" + storedPassword()},
                           {"USER=zeltest"}, &n);
    ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
    std::atomic<bool> stop{false};
    std::vector<std::atomic<long>> done(c.floods.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < c.floods.size(); i++) {
      threads.emplace_back(c.floods[i], 5900 + n, std::cref(stop), std::ref(done[i]));
      if (c.floods[i] != keyFlood && c.floods[i] != parkFlood) continue;
      const auto until = Clock::now() + std::chrono::seconds(30);
      while (done[i].load() == 0 && Clock::now() < until)
        usleep(10000);
    }
    // Under way for a while: the server's queues and tables filled.
    usleep(3000000);
    EXPECT_TRUE(s->alive()) << s->err();
    const auto start = Clock::now();
    kill(s->pid(), SIGTERM);
    const int status = s->wait(kStopSeconds);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (std::thread& t : threads)
      t.join();
    for (size_t i = 0; i < done.size(); i++)
      EXPECT_GT(done[i].load(), 0) << "flood " << i << " did nothing\n" << s->err().substr(0, 4000);
    EXPECT_NE(status, -1) << "still running " << kStopSeconds << " s after SIGTERM\n"
                          << s->err().substr(0, 4000);
    printf("[ stop under flood ] %s: ended %.2f s after SIGTERM\n", c.what, took);
  }
}

}  // namespace
