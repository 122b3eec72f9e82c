// Connection transfer of a viewer's association into the real Xzel-core.
// The sending server accepted the viewer over UDP through the server's own
// listening module (the port shared with the transfer's socket by port
// reuse) and hands the association over while the viewer's opening, sent
// before the server said a word, is still unread. Xzel-core answers every
// byte of it, once and in order, and goes on serving the viewer; the
// sender keeps serving other viewers on its listening socket.

// Before the X headers: their macro CursorShape is a name of this viewer.
#include "SctpSocketBridge.h"
#include "XzelRfbViewer.h"
#include "XzelServer.h"
#include "XzelViewer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace xzeltest;
using Clock = std::chrono::steady_clock;

// The transfer channel the server logged that it listens on, or empty.
std::string transferChannel(const std::string& log) {
  const std::string mark = "listening on ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t from = at + mark.size();
    const std::string path = log.substr(from, log.find('\n', from) - from);
    if (path.find(".ConnTransfer") != std::string::npos) return path;
  }
  return "";
}

// The sending server: a process of its own listening for UDP, which hands
// its first viewer to the channel once minBytes of its data arrived.
struct Sender {
  Sender(size_t minBytes, const std::string& channel) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const std::vector<std::string> args = {ZEL_SMISC_TESTCHILD,       "zelxfertest",
                                           "zelxfer" + std::to_string(getpid()),
                                           "0",
                                           "0",
                                           "0",
                                           "-udpServer",
                                           std::to_string(minBytes),
                                           channel};
    std::vector<const char*> argv;
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    fflush(stdout);
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    fd = out[0];
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  ~Sender() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }

  // The next line it printed, empty when none came within the time.
  std::string line(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 50);
      char buf[64];
      ssize_t n;
      while ((n = read(fd, buf, sizeof(buf))) > 0)
        pending.append(buf, size_t(n));
      if (n == 0 && pending.find('\n') == std::string::npos) return "";
    }
    return "";
  }

  // Its exit status, or -1 when it did not end within the time.
  int exitStatus(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = Clock::now() + limit;
    while (status < 0 && Clock::now() < until) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      usleep(20000);
    }
    return status;
  }

  pid_t pid = -1;
  int fd = -1;
  int status = -1;
  std::string pending;
};

// Reads n bytes from fd, waiting until the deadline.
std::string readSome(int fd, size_t n, Clock::time_point until) {
  std::string got;
  while (got.size() < n && Clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 50);
    char buf[64];
    const ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - got.size()), MSG_DONTWAIT);
    if (r > 0) got.append(buf, size_t(r));
    if (r == 0) break;
  }
  return got;
}

TEST(XzelUdpTransfer, AnAssociationMovesIntoTheRunningServerWithItsDataInFlight) {
  int n = 0;
  std::unique_ptr<Server> s = startOnFreeDisplay(
      XZEL_CORE,
      {"-geometry", "640x480", "localhost=1", "SecurityTypes=None", "Log=*:stderr:30"},
      {"USER=zeltest"},
      &n);
  ASSERT_TRUE(s && s->running()) << (s ? s->err() : "no free display");
  std::string channel;
  for (int i = 0; i < 500 && channel.empty(); i++) {
    channel = transferChannel(s->err());
    if (channel.empty()) usleep(20000);
  }
  ASSERT_FALSE(channel.empty()) << s->err();
  PatternClient x(s->display());
  ASSERT_NE(x.d, nullptr);

  // Version 3.8, security type None, a shared ClientInit and a key
  // pressed and released: all sent before the server's first byte.
  const std::string opening = std::string("RFB 003.008\n") + '\1' + '\1' +
                              rfbtest::Bytes().u8(4).u8(1).u16(0).u32(XK_k).s +
                              rfbtest::Bytes().u8(4).u8(0).u16(0).u32(XK_k).s;
  Sender sender(opening.size(), channel);
  ASSERT_GT(sender.pid, 0);
  const std::string portLine = sender.line();
  ASSERT_FALSE(portLine.empty()) << "status " << sender.exitStatus();
  const int port = std::stoi(portLine);

  sctptest::SctpSocketBridge link("127.0.0.1", port);
  ASSERT_GE(link.fd(), 0) << link.error();
  Viewer v(AdoptFd(), dup(link.fd()));
  try {
    v.c.write(opening);
    EXPECT_EQ(sender.line(), "transferred") << "status " << sender.exitStatus() << "\n"
                                            << s->err();
    // The server's side of the opening, in the order the viewer spoke.
    EXPECT_EQ(v.c.readServerVersion().substr(0, 4), "RFB ");
    const unsigned types = v.c.u8();
    ASSERT_GE(types, 1u);
    EXPECT_NE(v.c.read(types).find('\1'), std::string::npos);
    ASSERT_EQ(v.c.u32(), 0u);
    v.si = v.c.readServerInit();
    EXPECT_EQ(v.si.width, kW);
    EXPECT_EQ(v.si.height, kH);
    EXPECT_EQ(x.nextKey(), (KeySym)XK_k);

    // Served on by the new server: the picture and the keys.
    v.c.setPixelFormat(v.c.pf);
    v.c.setEncodings({1, 16, 5, 0});
    v.c.updateRequest(false, 0, 0, kW, kH);
    v.update();
    x.draw();
    const std::string root = catchUp(v, x.d);
    EXPECT_EQ(differing(root, v.image(0, 0, kW, kH)), 0u);
    for (unsigned k : {(unsigned)XK_u, (unsigned)XK_Return}) {
      SCOPED_TRACE(k);
      v.c.keyEvent(true, k);
      v.c.keyEvent(false, k);
      EXPECT_EQ(x.nextKey(), (KeySym)k);
    }
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s->err();
  }
  EXPECT_NE(s->err().find("Connection transfer complete"), std::string::npos) << s->err();

  // The sender still serves other viewers on the same port.
  {
    sctptest::SctpSocketBridge other("127.0.0.1", port);
    ASSERT_GE(other.fd(), 0) << other.error();
    ASSERT_EQ(send(other.fd(), "ping", 4, MSG_NOSIGNAL), 4);
    EXPECT_EQ(readSome(other.fd(), 4, Clock::now() + std::chrono::seconds(20)), "pong");
  }
  EXPECT_EQ(sender.exitStatus(), 0);
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(s->alive());
}

}  // namespace
