#pragma once

// A server connection in the normal state of generation 4 over memory: the
// test feeds the viewer's bytes and takes what the server wrote.

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdSelectManager.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfbenc/encoderRegistry.h"

namespace rfbext {

struct ExtTestServer {
  ExtTestServer() : secTypes(std::vector<uint32_t>{1}) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    conn = std::make_unique<rfbtest::TestServerConn>(secTypes.manager());
    conn->attach(&io);
    feed("RFB 004.000\n");
    feed(std::string(1, '\1'));
    feed(rfbtest::Bytes::framed(rfbtest::Bytes().u16(16).u8(1).s));
    out();
  }
  ~ExtTestServer() {
    conn->disableExtensions();
    conn->releaseIo();
  }
  void feed(const std::string& bytes) {
    io.feed(bytes);
    conn->drive();
  }
  std::string out() { return io.take(); }
  rfb::SMsgWriter* writer() { return dynamic_cast<rfb::SMsgWriter*>(conn->writer()); }

  io::FdSelectManager loop{true};  // timers; before the connection
  rfbtest::TestSecTypes secTypes;
  rfbtest::MemIo io;
  std::unique_ptr<rfbtest::TestServerConn> conn;
};

// A generation-4 extension message from the viewer, framed.
inline std::string extensionMsg(const std::string& name, const std::string& payload) {
  return rfbtest::Bytes::framed(rfbtest::Bytes().u16(18).str8(name).raw(payload).s);
}

}  // namespace rfbext
