// Control connections over a real unix-domain socket: who may connect, and
// how readers reach every connection.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "Skip.h"
#include "WireMessage.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"

using io_test::LogCapture;
using io_test::runPasses;
using io_test::runUntil;
using rdrtest::wireMessage;

namespace {

class NameReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream&, io::MsgIpc*) override {
    names.push_back(name);
    return true;
  }
  std::vector<std::string> names;
};

// A listening socket in a directory anyone may enter, so that a client of
// another uid can reach it.
class ControlSocket {
 public:
  ControlSocket() {
    char dir[] = "/tmp/zel-ctrl-XXXXXX";
    EXPECT_TRUE(mkdtemp(dir));
    dir_ = dir;
    chmod(dir, 0755);
    path_ = dir_ + "/ctrl";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address();
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    chmod(path_.c_str(), 0666);
    EXPECT_EQ(listen(fd_, 5), 0);
  }
  ~ControlSocket() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  sockaddr_un address() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
    return addr;
  }
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  std::string dir_, path_;
  int fd_;
};

// A client process, optionally of another uid, that connects, sends one
// "hello" message and reports with its exit status whether the server
// closed the connection (0) or kept it open (1); 2 and more: it failed.
pid_t startClient(const ControlSocket& sock, uid_t uid) {
  std::string hello = wireMessage("hello", "");
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = sock.address();
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(4);
  // A refusal can close the connection before the hello is written.
  signal(SIGPIPE, SIG_IGN);
  ssize_t written = write(fd, hello.data(), hello.size());
  if (written < 0 && (errno == EPIPE || errno == ECONNRESET)) _exit(0);
  if (written != ssize_t(hello.size())) _exit(5);
  // Wait for the server's verdict: end of stream, or a one-byte "stay"
  // message from the server's reader.
  char buf[64];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof(buf));
  } while (n < 0 && errno == EINTR);
  // A connection closed with our message unread may arrive as a reset.
  bool closed = n == 0 || (n < 0 && errno == ECONNRESET);
  _exit(closed ? 0 : n > 0 ? 1 : 6);
}

// Answers "hello" so that an admitted client learns it was kept.
class HelloReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc* ipc) override {
    hellos++;
    ipc->writeMsg("stay");
    ipc->getOutStream().endMsg(true);
    return true;
  }
  int hellos = 0;
};

struct PeerCase {
  const char* name;
  bool otherUid;
  int clientExit;
  int connections;
};

// Accepts one client and checks whether it was admitted.
void checkAdmission(const PeerCase& c) {
  {
    SCOPED_TRACE(c.name);
    io::FdSelectManager mgr(true);
    ControlSocket sock;
    // Outlives the connections it is registered on: the client may have
    // gone before the loop has seen its connection close.
    HelloReader hello;
    io::CtrlComms ctrl;
    ctrl.addReader("hello", &hello);
    LogCapture log("CtrlComms");
    pid_t pid = startClient(sock, c.otherUid ? 65534 : geteuid());
    int fd = sock.accept();
    ASSERT_GE(fd, 0);
    auto* io = new io::FdIo(fd);
    std::string name = io->displayName();
    ctrl.ioAccept(io::IoPtr(io));
    EXPECT_EQ(ctrl.connectionCount(), c.connections);
    if (c.connections) {
      ASSERT_TRUE(runUntil(mgr, [&] { return hello.hellos == 1; }));
      EXPECT_TRUE(log.has("connected: " + name));
    } else {
      EXPECT_TRUE(log.has("Refusing control connection " + name + " from uid 65534"));
      EXPECT_FALSE(log.has("connected: " + name));
    }
    // Wait for the client while serving the loop.
    int status = -1;
    ASSERT_TRUE(runUntil(mgr, [&] {
      int st;
      if (waitpid(pid, &st, WNOHANG) != pid) return false;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 100 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
      return true;
    }));
    EXPECT_EQ(status, c.clientExit)
        << "client: 0 closed, 1 kept, 3 setuid, 4 connect, 5 write, 6 read failed, 100+N signal N";
    EXPECT_EQ(hello.hellos, c.connections);
  }
}

TEST(CtrlComms, AdmitsAClientOfTheServersOwnUid) {
  checkAdmission({"own uid", false, 1, 1});
}

TEST(CtrlComms, RefusesAClientOfAnotherUid) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "connecting as another uid (nobody) needs root";
  checkAdmission({"uid 65534 (nobody)", true, 0, 0});
}

class CtrlCommsPairTest : public ::testing::Test {
 protected:
  // A control connection over a socket pair: the peer credentials are this
  // process's own.
  int connect() {
    int fds[2];
    os::makeSocketPair(fds);
    ctrl.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    peers.push_back(fds[1]);
    return fds[1];
  }
  void TearDown() override {
    for (int fd : peers)
      close(fd);
  }
  io::FdSelectManager mgr{true};
  // Readers outlive the connections they are registered on.
  NameReader r1, r2;
  io::CtrlComms ctrl;
  std::vector<int> peers;
};

TEST_F(CtrlCommsPairTest, ReadersReachEveryConnectionAndAreRemovedFromAll) {
  ctrl.addReader("a", &r1);
  int p1 = connect();
  ctrl.addReader("b", &r1);  // added after the first connection
  int p2 = connect();
  ASSERT_EQ(ctrl.connectionCount(), 2);
  for (int p : {p1, p2}) {
    std::string wire = wireMessage("a", "") + wireMessage("b", "");
    ASSERT_EQ(write(p, wire.data(), wire.size()), ssize_t(wire.size()));
  }
  ASSERT_TRUE(runUntil(mgr, [&] { return r1.names.size() == 4; }));

  ctrl.addReader("a", &r2);  // replaces r1 for "a" everywhere
  ctrl.removeReaderName("b");
  LogCapture log("Ipc");
  for (int p : {p1, p2}) {
    std::string wire = wireMessage("a", "") + wireMessage("b", "");
    ASSERT_EQ(write(p, wire.data(), wire.size()), ssize_t(wire.size()));
  }
  ASSERT_TRUE(runUntil(mgr, [&] { return r2.names.size() == 2; }));
  EXPECT_EQ(r1.names.size(), 4u);

  ctrl.removeReader(&r2);
  for (int p : {p1, p2}) {
    std::string wire = wireMessage("a", "");
    ASSERT_EQ(write(p, wire.data(), wire.size()), ssize_t(wire.size()));
  }
  runPasses(mgr, 20);
  EXPECT_EQ(r2.names.size(), 2u);
}

TEST_F(CtrlCommsPairTest, UnknownNamesAreAnsweredWithBadMsg) {
  int p = connect();
  std::string wire = wireMessage("7bogus", "");
  ASSERT_EQ(write(p, wire.data(), wire.size()), ssize_t(wire.size()));
  std::string expected = wireMessage("badMsg",
                                     "\x06"
                                     "7bogus");
  std::string got;
  io_test::setNonBlocking(p);
  ASSERT_TRUE(runUntil(mgr, [&] {
    char buf[256];
    ssize_t n = read(p, buf, sizeof(buf));
    if (n > 0) got.append(buf, n);
    return got.size() >= expected.size();
  }));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ctrl.connectionCount(), 1);  // a reply, not a close
}

TEST_F(CtrlCommsPairTest, ClosedConnectionIsDropped) {
  int p = connect();
  ASSERT_EQ(ctrl.connectionCount(), 1);
  close(p);
  peers.clear();
  ASSERT_TRUE(runUntil(mgr, [&] { return ctrl.connectionCount() == 0; }));
}

// A reader that closes its own connection while handling a message; the
// acceptor then deletes the channel under the reading loop.
class ClosingReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc* ipc) override {
    ipc->close(true);
    return true;
  }
};

TEST_F(CtrlCommsPairTest, ReaderMayCloseItsOwnConnection) {
  ClosingReader closer;
  ctrl.addReader("bye", &closer);
  ctrl.addReader("after", &r1);
  int p = connect();
  std::string wire = wireMessage("bye", "") + wireMessage("after", "");
  ASSERT_EQ(write(p, wire.data(), wire.size()), ssize_t(wire.size()));
  ASSERT_TRUE(runUntil(mgr, [&] { return ctrl.connectionCount() == 0; }));
  runPasses(mgr);
  EXPECT_TRUE(r1.names.empty());
  ctrl.removeReader(&closer);
}

TEST_F(CtrlCommsPairTest, MalformedInputDropsOnlyThatConnection) {
  NameReader& r = r1;
  ctrl.addReader("ok", &r);
  int bad = connect();
  int good = connect();
  std::string junk(
      "\x80\x05\x30"
      "abcd",
      7);  // a name longer than its message
  ASSERT_EQ(write(bad, junk.data(), junk.size()), ssize_t(junk.size()));
  ASSERT_TRUE(runUntil(mgr, [&] { return ctrl.connectionCount() == 1; }));
  std::string wire = wireMessage("ok", "");
  ASSERT_EQ(write(good, wire.data(), wire.size()), ssize_t(wire.size()));
  ASSERT_TRUE(runUntil(mgr, [&] { return r.names.size() == 1; }));
}

}  // namespace
