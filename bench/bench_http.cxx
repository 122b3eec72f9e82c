// The HTTP client's hot paths, each beside its yardstick in the same run:
// head parsing (500-byte heads, 499-line heads) against memchr for the line
// feeds of the same bytes; a chunked body copied into the response against
// memcpy of the same bytes; requests over one keep-alive loopback
// connection against a raw blocking socket exchanging the same bytes.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "http/HttpHeaderParser.h"
#include "http/NativeHttpClient.h"
#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "plat/Timer.h"
#include "rdr/MemInStream.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"

namespace {

std::string head500() {
  // The fixed lines make 148 bytes and each padding line adds 49, so seven of them end the loop at
  // 491; with the empty line the head is 493 bytes long.
  std::string h =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1234\r\n"
      "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nServer: bench\r\nCache-Control: no-cache\r\n";
  while (h.size() < 480)
    h += "X-Pad: " + std::string(40, 'p') + "\r\n";
  return h + "\r\n";
}

std::string head499() {
  // The status line, 499 fields and the empty line give 501 line feeds for scanHeads to find.
  std::string h = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 499; i++)
    h += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  return h + "\r\n";
}

void parseHeads(benchmark::State& state, const std::string& head) {
  for (auto _ : state) {
    // The stream and the parser are built anew in each iteration, so their construction is part of
    // the time.
    rdr::MemInStream in(head.data(), int(head.size()));
    http::HttpResponseHeaderParser p;
    p.setInput(&in);
    p.parseHead();
    benchmark::DoNotOptimize(p.status());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head.size()));
}

void scanHeads(benchmark::State& state, const std::string& head) {
  for (auto _ : state) {
    int lines = 0;
    const char* p = head.data();
    const char* end = p + head.size();
    // The head ends in a line feed, so after the last hit p equals end; memchr then gets a length
    // of 0 and returns null, which ends the loop.
    while ((p = static_cast<const char*>(memchr(p, '\n', size_t(end - p))))) {
      lines++;
      p++;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(head.size()));
}

void BM_Head500Parse(benchmark::State& s) {
  parseHeads(s, head500());
}
void BM_Head500Memchr(benchmark::State& s) {
  scanHeads(s, head500());
}
void BM_Head499LinesParse(benchmark::State& s) {
  parseHeads(s, head499());
}
void BM_Head499LinesMemchr(benchmark::State& s) {
  scanHeads(s, head499());
}

// A connection whose input is written by the benchmark.
class MemIo : public io::Io {
 public:
  MemIo() : pipe_(nullptr, -1, 65536) {
    in = static_cast<rdr::InStream*>(&pipe_);
    // Output goes to a separate stream, so the client's own request never comes back to it as
    // input.
    out = &sink_;
  }
  void setHandler(io::IoHandler* h, bool) override { handler_ = h; }
  // The object deletes itself, so a MemIo must be made with new and no pointer to it may be used
  // after this call.
  void shutdown(bool, bool) override { delete this; }
  void markReadable() override {}
  const char* displayName() override { return "mem"; }
  plat::String peerEndpoint() override { return plat::String("mem"); }
  plat::String peerAddress() override { return plat::String("mem"); }
  plat::String myEndpoint() override { return plat::String("mem"); }
  void setTimeout(int) override {}
  // Puts the bytes in the pipe, drops the request collected in sink_, then calls the handler on
  // the caller's stack. The handler call must stay last, since it can end in shutdown, which
  // deletes this object.
  void feed(const std::string& bytes) {
    rdr::OutStream& w = pipe_;
    w.writeBytes(bytes.data(), int(bytes.size()));
    w.flush();
    sink_.reset();
    if (handler_) handler_->readable(this);
  }

 private:
  rdr::MemIoStream pipe_;
  rdr::MemOutStream sink_;
  io::IoHandler* handler_ = nullptr;
};

// Hands over a prepared MemIo in place of a real connection. start only arms a timer of 0 and the
// timeout calls connected, so the event loop has to run before the request gets its connection.
class MemConnector : public io::IoConnector, private plat::Timer::Callback {
 public:
  explicit MemConnector(MemIo* io) : io_(io), timer_(this) {}
  void start(io::IoConnected* cb) override {
    cb_ = cb;
    timer_.start(0);
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    cb_->connected(this, io::IoPtr(io_));
    return false;
  }
  MemIo* io_;
  io::IoConnected* cb_ = nullptr;
  plat::Timer timer_;
};

class MemClient : public http::NativeHttpClient {
 public:
  // Must point to a new MemIo before a request is started, because the connector gives it away to
  // an IoPtr. The endpoint passed to createConnector is ignored.
  MemIo* next = nullptr;
  std::unique_ptr<io::IoConnector> createConnector(const char*) override {
    return std::make_unique<MemConnector>(next);
  }
};

struct Done : http::HttpCallback {
  bool statusReceived(http::HttpRequest*, int) override { return true; }
  void requestComplete(http::HttpRequest*) override { done = true; }
  // done is set on failure too, so that a loop waiting for it ends either way; failed tells the
  // two apart.
  void requestFailed(http::HttpRequest*, const plat::Exception&) override { done = failed = true; }
  bool done = false;
  bool failed = false;
};

// kBody must stay a multiple of kChunk: 4194304 / 65536 gives 64 whole chunks, and both body
// benchmarks count exactly kBody bytes per iteration.
constexpr int kBody = 4 << 20;
constexpr int kChunk = 64 << 10;

std::string chunkedResponse() {
  std::string r = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[16];
  // Chunk sizes are hexadecimal: 65536 is written as 10000, so each size line takes 7 bytes with
  // its line end.
  snprintf(size, sizeof(size), "%x\r\n", kChunk);
  for (int i = 0; i < kBody / kChunk; i++)
    r += size + std::string(kChunk, char('a' + i % 26)) + "\r\n";
  return r + "0\r\n\r\n";
}

void BM_ChunkedBodyCopy(benchmark::State& state) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const std::string response = chunkedResponse();
  MemClient client;
  for (auto _ : state) {
    // Connecting and starting the request stay out of the time. Each iteration needs its own
    // MemIo, as the response announces Connection: close.
    state.PauseTiming();
    client.next = new MemIo();
    MemIo* io = client.next;
    auto r = client.newRequest("GET", "http://bench.example/");
    Done done;
    r->start(&done);
    // The request takes the connection from the loop.
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    state.ResumeTiming();
    // The response is handled inside this call, so the outcome can be checked at once without
    // running the loop. io may be gone when it returns and must not be used again.
    io->feed(response);
    if (!done.done || done.failed) state.SkipWithError("request did not complete");
    benchmark::DoNotOptimize(r->responseBody().get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

void BM_ChunkedBodyMemcpy(benchmark::State& state) {
  const std::string response = chunkedResponse();
  std::unique_ptr<char[]> dst(new char[kBody]);
  for (auto _ : state) {
    const char* src = response.data() + response.find("\r\n\r\n") + 4;
    for (int i = 0; i < kBody / kChunk; i++) {
      // src stands on a size line here; the first line end found closes it, and 2 more bytes lead
      // to the data. strstr relies on the zero byte that ends a std::string.
      src = strstr(src, "\r\n") + 2;
      memcpy(dst.get() + i * kChunk, src, kChunk);
      src += kChunk + 2;
    }
    benchmark::DoNotOptimize(dst.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBody);
}

// A keep-alive server on loopback answering every head with one response.
class Server {
 public:
  static constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  Server() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    // The address was bound with port 0, so the kernel chose a free port, which is read back here
    // for port().
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: stop_ is set, shutdown wakes a blocked accept, and the descriptor is closed
  // only once the thread has ended and can no longer use it. The join also waits for run to leave
  // its current connection, so the client's end must be closed before the server is destroyed.
  ~Server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  void run() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string buf;
      char tmp[8192];
      for (;;) {
        ssize_t n = recv(c, tmp, sizeof(tmp), 0);
        if (n <= 0) break;
        buf.append(tmp, size_t(n));
        size_t p;
        // One recv can bring part of a head or several heads. Each complete head gets one answer,
        // and an unfinished tail stays in buf for the next recv. Requests must have no body, as
        // its bytes would be taken for the next head.
        while ((p = buf.find("\r\n\r\n")) != std::string::npos) {
          buf.erase(0, p + 4);
          send(c, kAnswer, strlen(kAnswer), MSG_NOSIGNAL);
        }
      }
      close(c);
    }
  }
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_KeepAliveRequests(benchmark::State& state) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  Server server;
  http::NativeHttpClient client;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  for (auto _ : state) {
    auto r = client.newRequest("GET", url.c_str());
    Done done;
    r->start(&done);
    while (!done.done)
      loop.processEvents(100);
    if (done.failed) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  client.dropIdle();
  for (int i = 0; i < 5; i++)
    loop.processEvents(0);
}

void BM_KeepAliveRawSocket(benchmark::State& state) {
  Server server;
  // The bytes the client sends for one request.
  http::NativeHttpClient client;
  // This request is never started; it only supplies the header fields.
  auto probe = client.newRequest("GET", "http://127.0.0.1/");
  std::string request = "GET / HTTP/1.1\r\n";
  for (const auto& [name, value] : probe->requestHeaders())
    request += name + ": " + value + "\r\n";
  request += "\r\n";
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(server.port()));
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const size_t answer = strlen(Server::kAnswer);
  char buf[256];
  for (auto _ : state) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    // The answer can arrive in pieces, so its 43 bytes are counted before the next request goes
    // out.
    while (got < answer) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got += size_t(n);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // Closing this end lets the server's thread leave recv, which the join in ~Server waits for.
  close(fd);
}

}  // namespace

BENCHMARK(BM_Head500Parse);
BENCHMARK(BM_Head500Memchr);
BENCHMARK(BM_Head499LinesParse);
BENCHMARK(BM_Head499LinesMemchr);
BENCHMARK(BM_ChunkedBodyCopy);
BENCHMARK(BM_ChunkedBodyMemcpy);
BENCHMARK(BM_KeepAliveRequests);
BENCHMARK(BM_KeepAliveRawSocket);
