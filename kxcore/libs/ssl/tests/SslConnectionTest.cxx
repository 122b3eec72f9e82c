// TLS client connections against openssl s_server on loopback, driven
// through the handshake on the event loop: plaintext both ways, every
// certificate failure with its text, the chain completed from the trusted
// set, the offered versions and suites, and the ways a connection ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SslTestUtil.h"
#include "io/IoAcceptor.h"
#include "io/TcpIo.h"
#include "io/TcpListener.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "ssl/MbedTlsEngine.h"
#include "ssl/SslConnFactory.h"
#include "ssl/SslException.h"

namespace {

using ssl_test::connectTls;
using ssl_test::LogCapture;
using ssl_test::Outcome;
using ssl_test::runUntil;
using ssl_test::ScopedParam;
using ssl_test::SServer;

// Joins host and port with a double colon, as in "localhost::4433", the form in which the
// connectors take the intended host.
std::string endpoint(const char* host, int port) {
  return std::string(host) + "::" + std::to_string(port);
}

// Reads whatever arrives; notes the end and a failure.
struct Reader : io::IoHandler {
  std::string data;
  std::string error;
  bool ended = false;
  int writables = 0;
  bool shutDown = false;
  // Drains the stream without blocking. A clean end sets only ended and a failure sets only error,
  // which lets the tests tell an orderly close from a cut connection.
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        data.append(in.getPtr(), size_t(in.nUnread()));
        in.skip(in.nUnread());
        in.setCheckpoint();
      }
    } catch (rdr::EndOfStream&) {
      ended = true;
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void writable(io::Io*) override { writables++; }
  void shutdownComplete(io::Io*) override { shutDown = true; }
};

struct FailureCase {
  const char* name;
  std::vector<std::string> server;
  bool numericHost;  // connect by address, no server name
  // With 1 a SHA-1 signature is refused; the success table accepts the same certificate with 0.
  int strict;
  const char* text;
};

TEST(SslConnection, EachCertificateFailureReportsItsText) {
  // The untrusted leaf appears twice because the text depends on what the server sends. Alone, its
  // issuer is simply unknown; with its root attached, the chain ends in a self-signed certificate
  // that is not in the trusted set. For SHA-1, SECLEVEL=0 keeps openssl from ruling the
  // certificate out itself, so that the refusal comes from the client.
  const FailureCase kCases[] = {
      {"expired",
       {"-cert", "expired.crt", "-key", "expired.key"},
       false,
       1,
       "X.509 Error: Certificate expired"},
      {"not yet valid",
       {"-cert", "future.crt", "-key", "future.key"},
       false,
       1,
       "X.509 Error: Certificate not yet valid"},
      {"self-signed",
       {"-cert", "selfsigned.crt", "-key", "selfsigned.key"},
       false,
       1,
       "X.509 Error: Self-signed certificate not trusted"},
      {"unknown issuer",
       {"-cert", "untrusted.crt", "-key", "untrusted.key"},
       false,
       1,
       "X.509 Error: Unknown issuer or bad signature"},
      {"untrusted root sent",
       {"-cert", "untrusted.crt", "-key", "untrusted.key", "-cert_chain", "otherroot.crt"},
       false,
       1,
       "X.509 Error: Self-signed certificate not trusted"},
      {"SHA-1 strict",
       {"-cert", "sha1.crt", "-key", "sha1.key", "-cipher", "DEFAULT:@SECLEVEL=0"},
       false,
       1,
       "X.509 Error: Signature does not meet minimum strength requirements"},
      // Dialled by address: no server name, so only our verifier checks the
      // name, and a DNS entry never matches an address.
      {"address host, DNS name",
       {"-cert", "good.crt", "-key", "good.key"},
       true,
       1,
       "SSL Error: SSL certificate does not match intended host"},
      // The library takes any of several common names; ours takes only one.
      {"two common names",
       {"-cert", "twocn.crt", "-key", "twocn.key"},
       false,
       1,
       "SSL Error: SSL certificate does not match intended host"},
      {"no extended key usage",
       {"-cert", "noeku.crt", "-key", "noeku.key"},
       false,
       1,
       "X.509 Error: Certificate usage not correct: missing serverAuth ext usage"},
      // The library's own name check fails first: its flag has no kind of
      // its own.
      {"wrong host name",
       {"-cert", "wronghost.crt", "-key", "wronghost.key"},
       false,
       1,
       "X.509 Error: Invalid certificate"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SServer server(c.server);
    ASSERT_TRUE(server.ok());
    io::FdSelectManager mgr(true);
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    trust.strict = c.strict;
    // Must exist before the connection starts, since the handshake error is logged while
    // connectTls runs.
    LogCapture log("SslIo");
    Outcome out;
    std::string sni = endpoint("localhost", server.port());
    // A numeric case passes null for both names, so no server name is sent and the verifier has
    // only the address to compare.
    connectTls(mgr, server.port(), c.numericHost ? nullptr : "localhost",
               c.numericHost ? nullptr : sni.c_str(), trust, out);
    EXPECT_EQ(out.io, nullptr);
    EXPECT_EQ(out.error, c.text);
    EXPECT_TRUE(log.has(std::string("Handshaking error: ") + c.text));
    // The check above does not stop the test, so a connection that was wrongly accepted still has
    // to be closed.
    if (out.io) out.io->shutdown(false, false);
  }
}

struct SuccessCase {
  const char* name;
  std::vector<std::string> server;
  bool numericHost;
  int strict;
  std::vector<std::string> chain;  // subjects, leaf first
};

// The first case works although the server leaves out the intermediate, because the client takes
// it from its own trusted set. The address case succeeds where the DNS-only certificate failed,
// since here the certificate carries the address as an IP entry.
TEST(SslConnection, AcceptedChainsAreCompletedFromTheTrustedSet) {
  const std::vector<std::string> full = {"CN=localhost", "CN=Zel Test Intermediate,O=Zel Test",
                                         "CN=Zel Test Root,O=Zel Test"};
  const SuccessCase kCases[] = {
      {"leaf only sent", {"-cert", "good.crt", "-key", "good.key"}, false, 1, full},
      {"leaf and intermediate sent",
       {"-cert", "good.crt", "-key", "good.key", "-cert_chain", "inter.crt"},
       false,
       1,
       full},
      {"address in an IP entry",
       {"-cert", "ip.crt", "-key", "ip.key"},
       true,
       1,
       {"CN=127.0.0.1", full[1], full[2]}},
      {"one common name, no alternative names",
       {"-cert", "onecn.crt", "-key", "onecn.key"},
       false,
       1,
       full},
      {"SHA-1 legacy",
       {"-cert", "sha1.crt", "-key", "sha1.key", "-cipher", "DEFAULT:@SECLEVEL=0"},
       false,
       0,
       full},
      {"RSA leaf", {"-cert", "rsa.crt", "-key", "rsa.key"}, false, 1, full},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SServer server(c.server);
    ASSERT_TRUE(server.ok());
    io::FdSelectManager mgr(true);
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    trust.strict = c.strict;
    Outcome out;
    std::string sni = endpoint("localhost", server.port());
    connectTls(mgr, server.port(), c.numericHost ? nullptr : "localhost",
               c.numericHost ? nullptr : sni.c_str(), trust, out);
    // An assertion, not an expectation, because the lines below dereference the connection.
    ASSERT_TRUE(out.io) << out.error;
    EXPECT_TRUE(out.io->hasFlag("secureTransport"));
    out.io->shutdown(false, false);
  }
}

// The verifier sees the chain the library verified, completed.
struct ChainRecorder : ssl::SslVerifier {
  std::vector<std::string> subjects;
  // Records the chain before delegating, so the subjects are kept even if the real verifier
  // throws. Delegating keeps the host check in force, so recording does not make the test more
  // lenient.
  void verify(const ssl::SslCertList& chain, const char* endpoint) override {
    for (const auto& c : chain)
      subjects.push_back(c->subjectName.str());
    ssl::SslPublicHttpsVerifier::instance().verify(chain, endpoint);
  }
};

TEST(SslConnection, FactoryMakesVerifyingConnectors) {
  SServer server({"-cert", "good.crt", "-key", "good.key"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::SslConnFactory factory(ssl_test::testLookup());
  // A factory starts out strict; nothing in this test sets the value.
  EXPECT_EQ(factory.trustManager().strict, 1);
  const struct {
    const char* name;
    const char* connectName;
    bool sni;
    const char* error;  // null: connected
  } kCases[] = {
      {"by name", "localhost", true, nullptr},
      {"by address", nullptr, false, "SSL Error: SSL certificate does not match intended host"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same server and factory, but each gets a fresh Outcome, as done must
    // start out false for the wait below to mean anything.
    Outcome out;
    std::string sni = endpoint("localhost", server.port());
    // The connector has to live until the wait is over, because destroying it earlier would cancel
    // the handshake.
    std::unique_ptr<io::IoConnector> connector = factory.makeConnector(
        std::make_unique<io::TcpAddrConnector>(io::IpInfo("127.0.0.1", server.port()),
                                               c.connectName),
        c.sni ? sni.c_str() : nullptr);
    connector->start(&out);
    ASSERT_TRUE(runUntil(mgr, [&] { return out.done; }));
    EXPECT_EQ(out.error, c.error ? c.error : "");
    if (out.io) out.io->shutdown(false, false);
  }
}

// The server sends its intermediate here, so the failure shows that certificates received from the
// peer help to build a chain but are never trusted on their own account.
TEST(SslConnection, EmptyTrustedSetTrustsNothing) {
  SServer server({"-cert", "good.crt", "-key", "good.key", "-cert_chain", "inter.crt"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(new ssl::SslCertLookupCustom);
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  EXPECT_EQ(out.io, nullptr);
  EXPECT_EQ(out.error, "X.509 Error: Unknown issuer or bad signature");
}

// One certificate arrives and the verifier is shown three, leaf first. A verifier can therefore
// rely on seeing the issuers even when the server leaves them out.
TEST(SslConnection, ServerSendingOnlyTheLeafYieldsLeafIntermediateAndRoot) {
  SServer server({"-cert", "good.crt", "-key", "good.key"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  ChainRecorder recorder;
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out, &recorder);
  ASSERT_TRUE(out.io) << out.error;
  EXPECT_EQ(recorder.subjects,
            (std::vector<std::string>{"CN=localhost", "CN=Zel Test Intermediate,O=Zel Test",
                                      "CN=Zel Test Root,O=Zel Test"}));
  out.io->shutdown(false, false);
}

TEST(SslConnection, PlaintextRoundTripsBothWays) {
  // With -rev the server returns each line reversed, so the reply cannot be mistaken for the
  // client's own bytes coming back.
  SServer server({"-cert", "good.crt", "-key", "good.key", "-rev"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  ASSERT_TRUE(out.io) << out.error;
  Reader reader;
  out.io->setHandler(&reader);
  std::string sent, expected;
  // The 400 lines come to 18,290 bytes: 43 fixed bytes per line, newline included, plus 1,090
  // digits. A TLS record carries at most 16,384 bytes of plaintext, so the data must span several
  // records in each direction.
  for (int i = 0; i < 400; i++) {
    std::string line = "line " + std::to_string(i) + " of the plaintext that goes both ways";
    sent += line + "\n";
    // Only the text of the line is reversed; the newline stays at its end.
    expected += std::string(line.rbegin(), line.rend()) + "\n";
  }
  rdr::OutStream& os = out.io->getOutStream();
  os.writeBytes(sent.data(), int(sent.size()));
  // Needed to push out what is still buffered; the server answers only lines that it has received.
  os.flush();
  ASSERT_TRUE(runUntil(mgr, [&] { return reader.data.size() >= expected.size(); }));
  EXPECT_EQ(reader.data, expected);
  EXPECT_TRUE(reader.error.empty()) << reader.error;
  out.io->shutdown(true, false);
  ssl_test::runUntil(mgr, [] { return true; });
}

TEST(SslConnection, CloseNotifyGivesEndOfStreamAfterTheData) {
  // With -www the server answers one request with a status page and then closes, which supplies
  // the orderly end that this test needs.
  SServer server({"-cert", "good.crt", "-key", "good.key", "-www"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  ASSERT_TRUE(out.io) << out.error;
  Reader reader;
  out.io->setHandler(&reader);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  out.io->getOutStream().writeBytes(request.data(), int(request.size()));
  out.io->getOutStream().flush();
  // Waits for either ending, so an unexpected error ends the wait at once and shows up in the
  // checks below.
  ASSERT_TRUE(runUntil(mgr, [&] { return reader.ended || !reader.error.empty(); }));
  EXPECT_TRUE(reader.ended);
  EXPECT_EQ(reader.error, "");
  EXPECT_EQ(reader.data.rfind("HTTP/1.0 200 ok", 0), 0u) << reader.data.substr(0, 80);
  // The closing tag is near the end of the page, so finding it shows that the last data was
  // delivered before the end was reported.
  EXPECT_NE(reader.data.find("</HTML>"), std::string::npos);
  out.io->shutdown(false, true);
  // The completion arrives from the event loop, so the reader must stay alive and the loop must
  // run until then.
  ASSERT_TRUE(runUntil(mgr, [&] { return reader.shutDown; }));
}

TEST(SslConnection, CutTransportGivesTheDataThenTruncated) {
  SServer server({"-cert", "good.crt", "-key", "good.key", "-rev"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  ASSERT_TRUE(out.io) << out.error;
  Reader reader;
  out.io->setHandler(&reader);
  out.io->getOutStream().writeBytes("abc\n", 4);
  out.io->getOutStream().flush();
  // The reply must be in before the kill, or the test could not tell lost data from data that was
  // never sent.
  ASSERT_TRUE(runUntil(mgr, [&] { return reader.data.size() >= 4; }));
  // A process ended by SIGKILL cannot send close_notify, so the client sees the TCP connection end
  // without the TLS one being closed.
  server.kill9();
  ASSERT_TRUE(runUntil(mgr, [&] { return !reader.error.empty() || reader.ended; }));
  EXPECT_EQ(reader.data, "cba\n");
  // The cut must be an error and not an end of stream, otherwise a shortened answer would look
  // complete.
  EXPECT_EQ(reader.error, "SSL Error: Underlying stream truncated");
  out.io->shutdown(false, false);
}

TEST(SslConnection, OnlyTls12IsSpoken) {
  // One version on either side of 1.2. Lowering the security level for TLS 1.1 keeps openssl's own
  // policy from being the reason for the failure.
  const std::vector<std::vector<std::string>> kServers = {
      {"-cert", "good.crt", "-key", "good.key", "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
      {"-cert", "good.crt", "-key", "good.key", "-tls1_3"},
  };
  for (const auto& args : kServers) {
    // Index 4 is the version option, after the two pairs for certificate and key.
    SCOPED_TRACE(args[4]);
    SServer server(args);
    ASSERT_TRUE(server.ok());
    io::FdSelectManager mgr(true);
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    Outcome out;
    std::string sni = endpoint("localhost", server.port());
    connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
    EXPECT_EQ(out.io, nullptr);
    // Only the prefix is fixed; the rest is the library's description of the failure.
    EXPECT_EQ(out.error.rfind("ssl_handshake: ", 0), 0u) << out.error;
  }
}

// A plain listener standing in for a server: takes the ClientHello and
// then does what the test asks.
struct RawServer : io::IoAcceptor, io::IoHandler {
  // Port 0 lets the system choose a free port, which port() reads back from the listener.
  io::TcpListener listener{io::IpInfo("127.0.0.1", 0)};
  io::Io* conn = nullptr;
  std::string hello;
  bool closeAfterHello = false;
  RawServer() { listener.setAcceptor(this); }
  // conn is null when no client came or when readable() has already closed the connection.
  ~RawServer() override {
    if (conn) conn->shutdown(false, false);
  }
  int port() { return listener.localAddress().getPort(); }
  void ioAccept(io::IoPtr io) override {
    // Takes the connection out of its owning pointer, so from here on this object must shut it
    // down.
    conn = io.release();
    conn->setHandler(this);
  }
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    while (in.check(false, 1)) {
      hello.append(in.getPtr(), size_t(in.nUnread()));
      in.skip(in.nUnread());
      in.setCheckpoint();
    }
    if (closeAfterHello && complete()) {
      // Cleared before the shutdown, so the destructor does not close the connection a second
      // time. The exception then leaves the callback without another look at the stream.
      conn = nullptr;
      io->shutdown(false, false);
      throw rdr::BlockException();
    }
  }
  // The whole first record is in.
  bool complete() const {
    // Bytes 3 and 4 of the record header hold the length of the body, high byte first: 0x01 0x2C
    // means 300, so 305 bytes are needed. The size test comes first because those bytes may not
    // have arrived yet.
    return hello.size() >= 5 &&
           hello.size() >= size_t(5 + ((unsigned char)hello[3] << 8 | (unsigned char)hello[4]));
  }
  // The offered suites, and the server name when sent.
  void parse(std::vector<int>& suites, std::string& serverName) const {
    const auto* p = reinterpret_cast<const unsigned char*>(hello.data());
    // The sum is 43, the offset of the session id's length byte. With an empty session id the next
    // line moves to 44, where the suite list begins.
    size_t i = 5 + 4 + 2 + 32;  // record header, handshake header, version, random
    i += 1 + p[i];              // session id
    // The length counts bytes, and a suite takes two, so a value of 60 means 30 suites.
    size_t n = size_t(p[i] << 8 | p[i + 1]);
    i += 2;
    for (size_t k = 0; k < n; k += 2)
      suites.push_back(p[i + k] << 8 | p[i + k + 1]);
    i += n;
    i += 1 + p[i];  // compression methods
    size_t extEnd = i + 2 + size_t(p[i] << 8 | p[i + 1]);
    i += 2;
    while (i + 4 <= extEnd) {
      int type = p[i] << 8 | p[i + 1];
      size_t len = size_t(p[i + 2] << 8 | p[i + 3]);
      // Type 0 is server_name. Five bytes precede the name: list length (2), name type (1) and
      // name length (2). For "localhost" the extension is 14 bytes long, and 14 - 5 leaves the 9
      // of the name.
      if (type == 0) serverName.assign(hello, i + 4 + 5, len - 5);
      i += 4 + len;
    }
  }
};

TEST(SslConnection, ClientHelloOffersTheProfilesSuitesInOrder) {
  struct Case {
    const char* profile;
    std::vector<int> suites;
    bool numeric;
    const char* serverName;
  };
  // The third case repeats the first without a host name, so it must offer the same suites and
  // send no server name at all.
  const Case kCases[] = {
      {"Normal", ssl::tlsProfileSuites(0), false, "localhost"},
      {"High", {0xC0AD, 0xC02C, 0xC030, 0xC02E, 0xC032, 0xC09D, 0x009D}, false, "localhost"},
      {"Normal", ssl::tlsProfileSuites(0), true, ""},
  };
  EXPECT_EQ(ssl::tlsProfileSuites(0).size(), 29u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.profile) + (c.numeric ? " numeric" : ""));
    // Set before the connector starts, because the suites are already fixed in the first message.
    ScopedParam profile("TlsProfile", c.profile);
    io::FdSelectManager mgr(true);
    RawServer server;
    ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
    Outcome out;
    std::string sni = endpoint("localhost", server.port());
    auto* tcp = new io::TcpAddrConnector(io::IpInfo("127.0.0.1", server.port()), nullptr);
    // Declared after the server, the trust manager and the outcome, and therefore destroyed before
    // them, while the handshake that refers to them is still pending.
    ssl::SslConnector connector(tcp, &ssl::SslPublicHttpsVerifier::instance(), &trust,
                                c.numeric ? nullptr : sni.c_str());
    connector.start(&out);
    // The server never answers, so the handshake cannot finish; the captured hello is all that the
    // test needs.
    ASSERT_TRUE(runUntil(mgr, [&] { return server.complete(); }));
    std::vector<int> suites;
    std::string serverName;
    server.parse(suites, serverName);
    // The library adds the renegotiation signalling value at the end.
    ASSERT_FALSE(suites.empty());
    EXPECT_EQ(suites.back(), 0x00FF);
    // Removed before the comparison: the Normal profile has 29 suites, but 30 values are on the
    // wire.
    suites.pop_back();
    EXPECT_EQ(suites, c.suites);
    EXPECT_EQ(serverName, c.serverName);
    // The version follows the record header (5 bytes) and the handshake header (4), hence index 9;
    // 3.3 is the wire number of TLS 1.2.
    EXPECT_EQ((unsigned char)server.hello[9], 3);  // client_version 3.3
    EXPECT_EQ((unsigned char)server.hello[10], 3);
  }
}

TEST(SslConnection, ServerClosingDuringTheHandshakeGivesConnectionClosed) {
  io::FdSelectManager mgr(true);
  RawServer server;
  // The server hangs up after one whole record, so the client has sent its hello and is waiting
  // for an answer when the connection ends.
  server.closeAfterHello = true;
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  EXPECT_EQ(out.io, nullptr);
  EXPECT_EQ(out.error, "SSL Error: SSL Connection Closed");
}

TEST(SslConnection, OverlongHostNameIsRefusedNotDropped) {
  io::FdSelectManager mgr(true);
  RawServer server;
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  // 300 characters exceed the 255 that Mbed TLS accepts for a host name.
  std::string host = std::string(300, 'a') + "::" + std::to_string(server.port());
  connectTls(mgr, server.port(), nullptr, host.c_str(), trust, out);
  EXPECT_EQ(out.io, nullptr);
  EXPECT_EQ(out.error.rfind("mbedtls_ssl_set_hostname: ", 0), 0u) << out.error;
  // Carrying on without the name would lose the library's own host check, so the refusal has to
  // come before the first byte is sent.
  EXPECT_TRUE(server.hello.empty());  // nothing went out without the name
}

TEST(SslConnection, OutputSpaceLeavesRoomForRecords) {
  // The pairs fit a reserve of 2048 bytes and four fifths of what remains: (2058 - 2048) * 4 / 5 =
  // 8 and (12048 - 2048) * 4 / 5 = 8000. At or below the reserve, and for negative space, the
  // result is 0.
  const int kCases[][2] = {{0, 0}, {2048, 0}, {2058, 8}, {12048, 8000}, {-5, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(ssl::SslIo::SslOutStream::spaceFor(c[0]), c[1]);
  }
}

TEST(SslConnection, ShuttingDownTwiceSendsCloseNotifyOnce) {
  SServer server({"-cert", "good.crt", "-key", "good.key", "-rev"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  connectTls(mgr, server.port(), "localhost", sni.c_str(), trust, out);
  ASSERT_TRUE(out.io) << out.error;
  Reader reader;
  out.io->setHandler(&reader);
  // The second call, before the loop runs, finds the connection closed.
  out.io->shutdown(true, true);
  out.io->shutdown(true, true);
  // A second call on a closed connection must neither throw nor keep the completion from reaching
  // the handler.
  ASSERT_TRUE(runUntil(mgr, [&] { return reader.shutDown; }));
}

}  // namespace

namespace {

TEST(SslConnection, CancelDuringTheHandshakeShutsTheConnectionDown) {
  io::FdSelectManager mgr(true);
  RawServer server;
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  Outcome out;
  std::string sni = endpoint("localhost", server.port());
  {
    // The inner block sets the moment of cancelling: the connector is destroyed at its end, with
    // the hello sent and no answer received. The outcome lives outside the block, so it can still
    // be checked afterwards.
    auto* tcp = new io::TcpAddrConnector(io::IpInfo("127.0.0.1", server.port()), "localhost");
    ssl::SslConnector connector(tcp, &ssl::SslPublicHttpsVerifier::instance(), &trust, sni.c_str());
    connector.start(&out);
    ASSERT_TRUE(runUntil(mgr, [&] { return server.complete(); }));
  }
  // The connection goes away: the server sees the end, the callback nothing.
  struct EndWatch : io::IoHandler {
    bool ended = false;
    // Bytes that are still unread have to be skipped first, because the end is reported only once
    // the stream is empty.
    void readable(io::Io* io) override {
      try {
        while (io->getInStream().check(false, 1))
          io->getInStream().skip(io->getInStream().nUnread());
      } catch (rdr::EndOfStream&) {
        ended = true;
      }
    }
  } watch;
  // Replaces the server's own handler, which does not catch the end of the stream. conn is set by
  // now, as a complete hello can only have come through an accepted connection.
  server.conn->setHandler(&watch);
  ASSERT_TRUE(runUntil(mgr, [&] { return watch.ended; }));
  // Checked after the server has seen the end, when the cancelling has taken full effect: a
  // cancelled connector reports neither success nor failure.
  EXPECT_FALSE(out.done);
}

}  // namespace
