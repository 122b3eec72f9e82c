// Fuzz harness: arbitrary bytes from a server or a proxy into the HTTP and
// proxy readers, over an in-memory connection fed in pieces.
//
// Byte 0 picks the reader: 0 a GET request's response handling (status
// line, headers, fixed-length and chunked bodies, trailers), 1 a HEAD
// request, 2 the SOCKS 5 replies, 3 the HTTP CONNECT replies (with
// credentials, so 407 challenges are followed), 4 the token scanner. Byte 1
// gives the size of the pieces the rest is fed in. Nothing a peer sends may
// stop the process: every input must end in completion or a reported
// failure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzMemIo.h"
#include "http/HttpConnectConnector.h"
#include "http/HttpHeaderParser.h"
#include "http/NativeHttpClient.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/proxy/ProxyTcpConnector.h"
#include "plat/Timer.h"

namespace {

using fuzzsupport::MemIo;

// Hands out the harness's connection from the loop.
class MemConnector : public io::IoConnector, private plat::Timer::Callback {
 public:
  explicit MemConnector(MemIo* io) : io_(io), timer_(this) {}
  void start(io::IoConnected* cb) override {
    cb_ = cb;
    timer_.start(0);
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    given = true;
    cb_->connected(this, io::IoPtr(io_));
    return false;
  }

 public:
  bool given = false;

 private:
  MemIo* io_;
  io::IoConnected* cb_ = nullptr;
  plat::Timer timer_;
};

class MemClient : public http::NativeHttpClient {
 public:
  MemIo* next = nullptr;
  bool given = false;
  std::unique_ptr<io::IoConnector> createConnector(const char*) override {
    // The connection is the caller's once the connector reported it.
    given = true;
    return std::make_unique<MemConnector>(next);
  }
};

struct Outcome : http::HttpCallback, io::IoConnected {
  bool statusReceived(http::HttpRequest*, int status) override { return status != 401; }
  void requestComplete(http::HttpRequest*) override { done = true; }
  void requestFailed(http::HttpRequest*, const plat::Exception&) override { done = true; }
  void connected(io::IoConnector*, io::IoPtr) override { done = true; }
  void connectFailed(io::IoConnector*, const plat::Exception&) override { done = true; }
  bool done = false;
};

void pass() {
  io::FdSelectManager::mainInstance().processEvents(0);
}

// Feeds the bytes in pieces while the connection lives, then the end.
void drive(MemIo* io, const bool& alive, Outcome& outcome, const uint8_t* data, size_t size,
           size_t piece) {
  for (int i = 0; i < 4 && alive && !outcome.done; i++)
    pass();
  for (size_t at = 0; at < size && alive && !outcome.done; at += piece) {
    io->feed(data + at, std::min(piece, size - at));
    pass();
  }
  if (alive && !outcome.done) io->feed(nullptr, 0);
  for (int i = 0; i < 4; i++)
    pass();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int which = data[0] % 5;
  const size_t piece = size_t(data[1] % 64) + 1;
  data += 2;
  size -= 2;
  io::FdSelectManager::mainInstance();
  Outcome outcome;
  bool alive = false;
  switch (which) {
    case 0:
    case 1: {
      MemClient client;
      client.next = new MemIo(&alive);
      MemIo* io = client.next;
      auto r = client.newRequest(which == 0 ? "GET" : "HEAD", "http://fuzz.example/x");
      r->setMaxBodySize(1 << 20);
      r->start(&outcome);
      drive(io, alive, outcome, data, size, piece);
      r.reset();
      client.dropIdle();
      if (alive && !client.given) io->shutdown(false, false);
      break;
    }
    case 2:
    case 3: {
      auto* io = new MemIo(&alive);
      std::unique_ptr<io::ProxyTcpConnector> c;
      if (which == 2)
        c = std::make_unique<io::Socks5Connector>("target.example", 443, "proxy:1080", io);
      else
        c = std::make_unique<http::HttpConnectConnector>("target.example", 443, "proxy:3128", io);
      c->setCredentials("user", "password");
      c->start(&outcome);
      drive(io, alive, outcome, data, size, piece);
      c.reset();
      break;
    }
    default: {
      std::string text(reinterpret_cast<const char*>(data), size);
      try {
        http::hasCloseToken(text.c_str());
      } catch (plat::Exception&) {
      }
      break;
    }
  }
  for (int i = 0; i < 2; i++)
    pass();
  return 0;
}
