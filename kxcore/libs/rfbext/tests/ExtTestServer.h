#pragma once

// A server connection in the normal state of generation 4 over memory: the
// test feeds the viewer's bytes and takes what the server wrote.

#include <memory>
#include <string>
#include <vector>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdSelectManager.h"
#include "plat/LogDest.h"
#include "plat/LogSrc.h"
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

// Records the lines of one log source at every level while it lives.
class LogCapture : public plat::LogDest {
 public:
  explicit LogCapture(const char* source) : plat::LogDest(nullptr) {
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      if (std::string(s->getName()) == source) src_ = s;
    if (src_) src_->setDestLevel(this, 1000);
  }
  ~LogCapture() override {
    if (src_) src_->setDestLevel(this, -1);
  }
  void write(int, const char*, const char* text) override { lines.push_back(text); }
  bool isReady() override { return true; }
  bool has(const std::string& text) const {
    for (const std::string& l : lines)
      if (l == text) return true;
    return false;
  }

  std::vector<std::string> lines;

 private:
  plat::LogSrc* src_ = nullptr;
};

// A generation-4 extension message from the viewer, framed.
inline std::string extensionMsg(const std::string& name, const std::string& payload) {
  return rfbtest::Bytes::framed(rfbtest::Bytes().u16(18).str8(name).raw(payload).s);
}

}  // namespace rfbext
