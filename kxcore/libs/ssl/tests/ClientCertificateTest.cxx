// A private key from PEM as the client key of a TLS connection, against an
// openssl s_server that requires a client certificate.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClientTestUtil.h"
#include "HttpsStandIn.h"
#include "Skip.h"
#include "SslTestUtil.h"
#include "http/NativeHttpClient.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslConnFactory.h"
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
  // The capital -Verify makes s_server demand a client certificate, where the lower-case option
  // would only ask for one. The chain file is what it checks that certificate against.
  SServer server({"-cert", "good.crt", "-key", "good.key", "-cert_chain", "inter.crt", "-Verify",
                  "2", "-CAfile", "chain.pem"});
  ASSERT_TRUE(server.ok());
  io::FdSelectManager mgr(true);
  ssl::MbedTlsTrustManager trust(ssl_test::testLookup());
  // Only the first row may connect. The other two show that a certificate without its key is worth
  // no more than no record at all.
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
    // Stays null in the "no record" row, which is how the connector is told that there is no
    // client certificate.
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
    // Runs the event loop until the connector reports either result, so a refused handshake also
    // ends the wait.
    ASSERT_TRUE(runUntil(mgr, [&] { return out.done; }));
    if (c.connects) {
      EXPECT_EQ(out.error, "");
      ASSERT_TRUE(out.io);
      // The server reads what a verified client sends and answers it.
      out.io->getOutStream().writeBytes("ping\n", 5);
      out.io->getOutStream().flush();
      // Kept outside the predicate, which runs repeatedly and appends whatever has arrived, so a
      // reply split over several reads still adds up to a whole line.
      std::string got;
      runUntil(mgr, [&] {
        rdr::InStream& in = out.io->getInStream();
        while (in.check(false, 1))
          got += char(in.readU8());
        return got.find('\n') != std::string::npos;
      });
      // The server sends the line back reversed, so this text proves that it accepted the client
      // and read its data.
      EXPECT_EQ(got, "gnip\n");
    } else {
      EXPECT_NE(out.error, "");
    }
    if (out.io) out.io->shutdown(false, false);
  }
}

// The factory of HTTPS clients hands its client certificate to every
// connector, and a server that demands one gets it.
TEST(SslClientCertificate, ThroughTheConnectorFactory) {
  http_test::CleanProxyEnv env;
  ssltest::HttpsStandIn::Options o;
  o.clientCert = ssltest::HttpsStandIn::kRequiredClientCert;
  std::string why;
  auto service = ssltest::HttpsStandIn::start(o, why);
  if (!service) ZEL_SKIP_MISSING() << why;
  using ssltest::HttpsStandIn;
  // The last row has a complete pair, certificate and key, so its refusal comes from the issuer
  // alone.
  const struct {
    const char* name;
    std::string cert;
    std::string key;
    bool connects;
  } kCases[] = {
      {"certificate and key", HttpsStandIn::clientCertPem(), HttpsStandIn::clientKeyPem(), true},
      {"none", "", "", false},
      {"certificate without key", HttpsStandIn::clientCertPem(), "", false},
      {"from an issuer the server does not take", HttpsStandIn::strangerClientCertPem(),
       HttpsStandIn::strangerClientKeyPem(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* roots = new ssl::SslCertLookupCustom;
    roots->addCertificate(ssl::SslCertificate::fromPem(HttpsStandIn::rootPem().c_str()));
    auto factory = std::make_unique<ssl::SslConnFactory>(roots);
    if (!c.cert.empty())
      factory->setClientCertificate(
          ssl::SslCertificate::fromPem(c.cert.c_str()),
          c.key.empty() ? nullptr : ssl::SslPrivateKey::fromPem(c.key.c_str(), nullptr));
    auto client = ssl::createHttpClient(std::move(factory));
    // One service runs through all rows and its request log keeps growing, so each row counts from
    // here.
    size_t before = service->requests().size();
    // Two requests: the second connector gets a record of its own.
    for (int i = 0; i < 2; i++) {
      auto r = client->newRequest("GET", service->url("/").c_str());
      http_test::Result res;
      r->closeNewConnection();
      ASSERT_TRUE(http_test::runRequest(*r, res, 20000));
      // The request must fail exactly when the row does not connect.
      EXPECT_EQ(res.failed, !c.connects) << res.error;
    }
    std::vector<HttpsStandIn::Request> got = service->requests();
    // A refused client never gets as far as a request: two new entries for the good row, none for
    // the others.
    ASSERT_EQ(got.size(), before + (c.connects ? 2 : 0));
    // Both entries are checked, which shows that the second connection presented the certificate
    // as well.
    for (size_t i = before; i < got.size(); i++)
      EXPECT_EQ(got[i].clientSubject, HttpsStandIn::clientSubject());
    client->dropIdle();
  }
}

}  // namespace
