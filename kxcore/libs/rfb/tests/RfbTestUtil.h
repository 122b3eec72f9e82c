#pragma once

// Fixtures shared by the protocol tests: a server connection over memory
// (the test feeds the viewer's bytes and takes the server's) and one over a
// real socket pair driven by the thread's event loop.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/InStream.h"
#include "rfb/Extension.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "support/MemIo.h"
#include "support/RfbTestClient.h"
#include "support/TestLoop.h"
#include "support/TestSecTypes.h"
#include "support/TestServerConn.h"

namespace rfbtest {

// Reads a u16 and a u32 of its payload.
class CountingExtension : public rfb::Extension {
 public:
  const char* name() const override { return "Count"; }
  bool readMessage(rdr::InStream& is, rfb::Connection&) override {
    uint16_t a = is.readU16();
    uint32_t b = is.readU32();
    values.push_back(a);
    values.push_back(b);
    return true;
  }
  std::vector<uint32_t> values;
};

inline void registerAll() {
  rfb::registerEncoders();
  rfb::SConnection::registerProtoFactories(false);
}

// A parameter set at preference priority for the length of a test.
using zeltest::ScopedParam;

// "RFB 003.008\n" and the like.
inline std::string versionText(int major, int minor) {
  char text[16];
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", major, minor);
  return std::string(text, 12);
}

// A server connection whose viewer is the test itself.
struct MemServer {
  explicit MemServer(std::vector<uint32_t> offered = {1}) : secTypes(std::move(offered)) {
    registerAll();
    conn = std::make_unique<TestServerConn>(secTypes.manager());
  }
  // Sends our version.
  void start() { conn->attach(&io); }
  // The viewer's bytes, then the server runs.
  void feed(const std::string& bytes) {
    io.feed(bytes);
    conn->drive();
  }
  std::string out() { return io.take(); }

  // Version, security type 1 accepted, ClientInit: the connection ends in
  // the normal state and the output is taken.
  void startNormal(int major, int minor) {
    start();
    feed(versionText(major, minor));
    if (!(major == 3 && minor == 3)) feed(std::string(1, '\1'));
    feed(major >= 4 ? Bytes::framed(Bytes().u16(16).u8(1).s) : std::string(1, '\1'));
    out();
  }

  io::FdSelectManager loop{true};  // timers; before the connection
  TestSecTypes secTypes;
  MemIo io;
  std::unique_ptr<TestServerConn> conn;
};

// A server connection over a socket pair, the viewer a RfbTestClient on the
// other end; the client's waits run the event loop.
struct SocketServer : TestLoop {
  explicit SocketServer(std::vector<uint32_t> offered = {1})
      : TestLoop(std::chrono::seconds(20)), secTypes(std::move(offered)) {
    registerAll();
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<TestServerConn>(secTypes.manager());
    fdio = new io::FdIo(fds[0]);
    client = std::make_unique<RfbTestClient>(clientFd, [this] {
      loop.processEvents(5);
      if (autoAnswer && conn && !conn->isClosed()) conn->answerRequests();
      return std::chrono::steady_clock::now() < deadline;
    });
  }
  ~SocketServer() {
    conn->releaseIo();
    settle();
    conn.reset();
    close(clientFd);
  }
  void start() { conn->attach(fdio); }

  TestSecTypes secTypes;
  // Non-incremental update requests are answered while the client waits.
  bool autoAnswer = true;
  int clientFd = -1;
  std::unique_ptr<TestServerConn> conn;
  io::FdIo* fdio = nullptr;  // handed to the connection, which shuts it down
  std::unique_ptr<RfbTestClient> client;
};

}  // namespace rfbtest
