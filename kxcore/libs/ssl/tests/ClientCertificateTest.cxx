// A private key from PEM as the client key of a TLS connection, against an
// openssl s_server that requires a client certificate.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SslTestUtil.h"
#include "io/TcpAddrConnector.h"
#include "ssl/SslClientCertificate.h"
#include "ssl/SslConnector.h"
#include "ssl/SslPrivateKey.h"

namespace {

using ssl_test::Outcome;
using ssl_test::pkiPath;
using ssl_test::readFile;
using ssl_test::runUntil;
using ssl_test::SServer;

TEST(SslClientCertificate, PresentedWhenTheServerRequiresOne) {
  SServer server({"-cert", "good.crt", "-key", "good.key", "-cert_chain", "inter.crt", "-Verify",
                  "2", "-CAfile", "chain.pem"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  const struct {
    const char* name;
    bool record;
    bool key;
    bool connects;
  } kCases[] = {
      {"certificate and key", true, true, true},
      {"certificate without key", true, false, false},
      {"no record", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ssl::SslClientCertificate* record = nullptr;
    if (c.record) {
      record = new ssl::SslClientCertificate;
      record->certificate = ssl_test::cert("ip");
      if (c.key)
        record->key = ssl::SslPrivateKey::fromPem(readFile(pkiPath("ip.key")).c_str(), nullptr);
    }
    std::string sni = "localhost::" + std::to_string(server.port());
    Outcome out;
    ssl::SslConnector connector(
        new io::TcpAddrConnector(io::IpInfo("127.0.0.1", server.port()), "localhost"),
        &ssl::SslPublicHttpsVerifier::instance(), &trust, sni.c_str(), record);
    connector.start(&out);
    ASSERT_TRUE(runUntil(mgr, [&] { return out.done; }));
    if (c.connects) {
      EXPECT_EQ(out.error, "");
      ASSERT_TRUE(out.io);
      // The server reads what a verified client sends and answers it.
      out.io->getOutStream().writeBytes("ping\n", 5);
      out.io->getOutStream().flush();
      std::string got;
      runUntil(mgr, [&] {
        rdr::InStream& in = out.io->getInStream();
        while (in.check(false, 1))
          got += char(in.readU8());
        return got.find('\n') != std::string::npos;
      });
      EXPECT_EQ(got, "gnip\n");
    } else {
      EXPECT_NE(out.error, "");
    }
    if (out.io) out.io->shutdown(false, false);
  }
}

}  // namespace
