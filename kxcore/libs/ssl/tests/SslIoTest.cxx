// The TLS connection against an in-process mbedtls server over a socket
// pair: closing, library logging, alerts the library makes while reading,
// and large writes.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "SslTestUtil.h"
#include "TlsPeer.h"
#include "crypto/MbedTlsException.h"
#include "io/FdIo.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace {

using ssl_test::LogCapture;
using ssl_test::pkiPath;
using ssl_test::readFile;
using ssl_test::runUntil;
using ssl_test::ScopedParam;
using ssl_test::TlsPeer;

// The transport has no name to check: accept any chain the library took.
struct AnyChain : ssl::SslVerifier {
  void verify(const ssl::SslCertList&, const char*) override {}
};

struct Handler : io::IoHandler {
  std::string data;
  std::string error;
  bool ended = false;
  bool ready = false;
  bool shutDown = false;
  int readables = 0;
  // Takes all that is available in one call and turns exceptions into fields, so that a test can
  // poll them from its runUntil condition.
  void readable(io::Io* io) override {
    readables++;
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        data.append(in.getPtr(), size_t(in.nUnread()));
        in.skip(in.nUnread());
        in.setCheckpoint();
      }
    } catch (rdr::EndOfStream&) {
      // An end of stream leaves error empty, which lets a test tell an ended connection from a
      // failed one.
      ended = true;
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void writable(io::Io*) override { ready = true; }
  void shutdownComplete(io::Io*) override { shutDown = true; }
};

// What the TLS connection writes to its transport, and how often it
// flushes it.
class CountingOut : public rdr::OutStream {
 public:
  explicit CountingOut(rdr::OutStream& under) : under_(under) {}
  // Keeps a copy of the bytes and passes them on unchanged, so the peer still gets a valid stream.
  void writeBytes(const void* data, int len) override {
    wire.append(static_cast<const char*>(data), size_t(len));
    under_.writeBytes(data, len);
    total_ += len;
  }
  // Counts over the whole life of the stream; it does not follow wire, which a test may clear
  // between cases.
  uint64_t length() override { return total_; }
  void flush() override {
    flushes++;
    under_.flush();
  }
  int spaceAvailable() override { return under_.spaceAvailable(); }
  rdr::OutStream* innermost() override { return under_.innermost(); }
  int overrun(int, int) override { throw plat::Exception("CountingOut takes whole writes only"); }

  int flushes = 0;
  std::string wire;

 private:
  rdr::OutStream& under_;
  int total_ = 0;
};

// A connection that passes everything to the one it wraps, counting its
// output.
class CountingIo : public io::Io, private io::IoHandler {
 public:
  // Input is the inner connection's own stream, and only output takes the detour through counting.
  // Since out points into this object, it must stay where it was built.
  explicit CountingIo(io::Io* inner) : inner_(inner), counting(inner->getOutStream()) {
    in = &inner->getInStream();
    out = &counting;
  }
  // The inner connection is given this object as its handler, never the caller's, so that
  // callbacks can be passed on with the wrapper as their Io.
  void setHandler(io::IoHandler* handler, bool wantRead) override {
    handler_ = handler;
    inner_->setHandler(handler ? this : nullptr, wantRead);
  }
  // A caller that does not want to be told is dropped here, yet the inner connection is still
  // asked to report. Its shutdownComplete is what deletes this object, so without that report the
  // wrapper would leak.
  void shutdown(bool flush, bool tellHandler) override {
    if (!tellHandler) handler_ = nullptr;
    inner_->setHandler(this);
    inner_->shutdown(flush, true);
  }
  void markReadable() override { inner_->markReadable(); }
  const char* displayName() override { return inner_->displayName(); }
  plat::String peerEndpoint() override { return inner_->peerEndpoint(); }
  plat::String peerAddress() override { return inner_->peerAddress(); }
  plat::String myEndpoint() override { return inner_->myEndpoint(); }
  void setTimeout(int ms) override { inner_->setTimeout(ms); }

 private:
  void readable(io::Io*) override {
    if (handler_) handler_->readable(this);
  }
  void writable(io::Io*) override {
    if (handler_) handler_->writable(this);
  }
  // Has to be the last use of the object, which must therefore come from new. The handler is told
  // first, while the pointer it receives is still valid.
  void shutdownComplete(io::Io*) override {
    if (handler_) handler_->shutdownComplete(this);
    delete this;
  }

  io::Io* inner_;  // finishes on its own once shut down
  io::IoHandler* handler_ = nullptr;

 public:
  CountingOut counting;
};

// The application-data records of a byte stream, by plaintext-bearing
// length; false when the stream holds anything else.
bool recordLengths(const std::string& wire, std::vector<int>& lengths) {
  size_t i = 0;
  // A TLS record starts with five bytes: type, two of version, two of length. For 17 03 03 00 30
  // the length is 48, so the next record starts 53 bytes on.
  while (i + 5 <= wire.size()) {
    if (wire[i] != 0x17) return false;
    // Without the casts, a length byte of 0x80 or more would be sign-extended where char is
    // signed.
    int len = (unsigned char)wire[i + 3] << 8 | (unsigned char)wire[i + 4];
    lengths.push_back(len);
    i += 5 + size_t(len);
  }
  // A cut-off header leaves i short of the end and a cut-off body carries it past, so both give
  // false.
  return i == wire.size();
}

// A client SslIo on one end of a socket pair, the server on the other in
// a thread running body after its handshake.
class Session {
 public:
  explicit Session(std::function<void(TlsPeer&, int fd)> body, bool counting = false)
      : body_(std::move(body)) {
    // gtest's fatal assertions return from the function and cannot be used in a constructor, hence
    // EXPECT.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serverFd_ = fds[1];
    server_.reset(TlsPeer::server(readFile(pkiPath("good.crt")) + readFile(pkiPath("inter.crt")),
                                  readFile(pkiPath("good.key"))));
    server_->setFd(serverFd_);
    thread_ = std::thread([this] {
      // An exception leaving a std::thread would terminate the test program, so its text is kept
      // for the test to look at.
      try {
        server_->handshake();
        body_(*server_, serverFd_);
      } catch (plat::Exception& e) {
        serverError_ = e.message();
      }
      // Ends only the sending direction: the client sees the end of the stream, while the
      // descriptor stays open until the destructor closes it.
      shutdown(serverFd_, SHUT_WR);
      done_ = true;
    });
    io::Io* transport = new io::FdIo(fds[0]);
    if (counting) transport = counting_ = new CountingIo(transport);
    io_ = new ssl::SslIo(transport, &verifier_, &trust_, "localhost");
    io_->setHandler(&handler);
  }
  // The socket is shut down before the join to wake a server thread blocked in a read. It is
  // closed only after the join, so the thread can't use a descriptor number that has been given
  // out again.
  ~Session() {
    if (io_) io_->shutdown(false, false);
    if (thread_.joinable()) {
      ::shutdown(serverFd_, SHUT_RDWR);
      thread_.join();
    }
    close(serverFd_);
  }
  bool connect() {
    return runUntil(mgr, [&] { return handler.ready || !io_->handshaking(); });
  }
  ssl::SslIo* io() { return io_; }
  // For a test that has shut the connection down itself: the destructor then leaves the pointer
  // alone.
  void release() { io_ = nullptr; }
  // Runs the event loop until the server is done. Joining at once would block the loop, and the
  // server could wait for client data that nobody sends.
  void join() {
    runUntil(mgr, [&] { return done_.load(); });
    thread_.join();
  }
  // Written by the server thread without a lock, so read it only after join().
  const std::string& serverError() const { return serverError_; }
  CountingIo* counting() { return counting_; }

  // Declared first and so destroyed last, after the members a connection refers to.
  io::FdSelectManager mgr{true};
  Handler handler;

 private:
  std::function<void(TlsPeer&, int)> body_;
  AnyChain verifier_;
  ssl::MbedTlsTrustManager trust_{ssl_test::testLookup()};
  std::unique_ptr<TlsPeer> server_;
  int serverFd_ = -1;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string serverError_;
  ssl::SslIo* io_ = nullptr;
  CountingIo* counting_ = nullptr;  // owned by io_
};

TEST(SslIo, ShuttingDownTwiceSendsCloseNotifyOnce) {
  // Set by the server thread through references. They are declared before the session so that they
  // outlive its thread, and are read only after join().
  bool seen = false;
  int after = -1;
  Session s([&](TlsPeer& server, int) {
    char buf[64];
    while (server.read(buf, sizeof(buf)) > 0) {
    }
    seen = server.closeNotifySeen();
    after = server.drainRaw();
  });
  ASSERT_TRUE(s.connect());
  s.io()->shutdown(true, true);
  s.io()->shutdown(true, true);
  s.release();
  s.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(after, 0);  // nothing, a second alert least of all, followed
  EXPECT_EQ(s.serverError(), "");
  runUntil(s.mgr, [&] { return s.handler.shutDown; });
}

TEST(SslIo, LargeWritesArriveWhole) {
  std::string received;
  Session s([&](TlsPeer& server, int) {
    char buf[16384];
    int n;
    while ((n = server.read(buf, sizeof(buf))) > 0)
      received.append(buf, size_t(n));
  });
  ASSERT_TRUE(s.connect());
  std::string sent;
  // The pattern repeats every 23 bytes, so a lost or swapped block of a power-of-two size would
  // show in the comparison. At most 16384 bytes fit a record, so 200000 bytes need at least 13.
  for (int i = 0; i < 200000; i++)
    sent += char('a' + i % 23);
  rdr::OutStream& os = s.io()->getOutStream();
  os.writeBytes(sent.data(), int(sent.size()));
  os.flush();
  s.io()->shutdown(true, false);
  s.release();
  s.join();
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(SslIo, FlushWritesRecordsThenFlushesTheTransportOnce) {
  int64_t received = 0;
  Session s(
      [&](TlsPeer& server, int) {
        char buf[16384];
        int n;
        while ((n = server.read(buf, sizeof(buf))) > 0)
          received += n;
      },
      true);
  ASSERT_TRUE(s.connect());
  CountingOut& wire = s.counting()->counting;
  const struct {
    int bytes;
    int flushes;  // at most
  } kCases[] = {{1, 1}, {9000, 1}, {10240, 1}, {100000, 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    // Forgets the handshake and earlier cases. Handshake records have other types than 0x17 and
    // would make recordLengths return false.
    wire.flushes = 0;
    wire.wire.clear();
    std::string data(size_t(c.bytes), 'd');
    rdr::OutStream& os = s.io()->getOutStream();
    os.writeBytes(data.data(), int(data.size()));
    os.flush();
    if (c.flushes == 1)
      EXPECT_EQ(wire.flushes, 1);
    else
      EXPECT_LE(wire.flushes, c.flushes);
    std::vector<int> lengths;
    EXPECT_TRUE(recordLengths(wire.wire, lengths));
    int plaintextBound = 0;
    for (int len : lengths) {
      EXPECT_LE(len, 16384 + 256);  // one record's plaintext and its overhead
      plaintextBound += len;
    }
    // Record lengths include the overhead, so their sum can't be below the bytes sent if the flush
    // left nothing behind.
    EXPECT_GE(plaintextBound, c.bytes);
  }
  s.io()->shutdown(true, false);
  s.release();
  s.join();
  EXPECT_EQ(received, 1 + 9000 + 10240 + 100000);
}

TEST(SslIo, MarkReadableReachesTheHandler) {
  Session s([](TlsPeer&, int) {});
  ASSERT_TRUE(s.connect());
  int before = s.handler.readables;
  s.io()->markReadable();
  ASSERT_TRUE(runUntil(s.mgr, [&] { return s.handler.readables > before; }));
  s.join();
}

TEST(SslIo, LibraryDebugOutputFollowsTlsLogging) {
  for (const char* level : {"0", "3"}) {
    SCOPED_TRACE(level);
    // Set before the session exists and unset after it is gone, so the level holds for the whole
    // connection.
    ScopedParam logging("_TlsLogging", level);
    LogCapture log("SslEngine");
    Session s([](TlsPeer&, int) {});
    ASSERT_TRUE(s.connect());
    EXPECT_EQ(log.has("DEBUG<"), level[0] != '0');
    EXPECT_TRUE(log.has("Established TLS 1.2 connection using TLS-ECDHE-ECDSA-WITH-"));
    s.join();
  }
}

TEST(SslIo, AlertMadeWhileReadingIsNotSent) {
  Session s([](TlsPeer&, int fd) {
    // An application record the client cannot authenticate.
    std::string record = std::string("\x17\x03\x03\x00\x30", 5) + std::string(48, '\x5A');
    // Goes straight to the socket, past the server's TLS state. The header announces 0x30, or 48,
    // bytes and 48 follow, so the client has a whole record to reject instead of a partial one to
    // wait for.
    EXPECT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size()));
  });
  // Starting the capture after the session loses nothing of the read, since the client reads only
  // while this thread runs the loop.
  LogCapture log("SslEngine");
  ASSERT_TRUE(s.connect());
  ASSERT_TRUE(runUntil(s.mgr, [&] { return !s.handler.error.empty(); }));
  EXPECT_EQ(s.handler.error.rfind("ssl_read: ", 0), 0u) << s.handler.error;
  EXPECT_TRUE(log.has("Discarding peer alert"));
  s.join();
}

TEST(SslIo, PeerDataAfterHandshakeReachesTheReader) {
  Session s([](TlsPeer& server, int) {
    std::string hello(30000, 'h');
    server.write(hello.data(), int(hello.size()));
    server.closeNotify();
  });
  ASSERT_TRUE(s.connect());
  // Stops on an error as well, so a failure shows up in the checks below and not as a timeout. The
  // 30000 bytes take at least two records.
  ASSERT_TRUE(runUntil(s.mgr, [&] { return s.handler.ended || !s.handler.error.empty(); }));
  EXPECT_EQ(s.handler.data, std::string(30000, 'h'));
  EXPECT_TRUE(s.handler.ended);
  EXPECT_EQ(s.handler.error, "");
  s.join();
}

}  // namespace
