// Server cipher factories and their manager: registration by suite id,
// which suites a connection may use, the errors of creation, and a
// generation-5 connection served through the manager.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "MemIo.h"
#include "TestCipher.h"
#include "TestServerConnV5.h"
#include "plat/Exception.h"
#include "rfb/PskHint.h"
#include "rfbsec/SCipherFactory.h"
#include "rfbsec/SCipherFactoryMgr.h"

namespace rfbtest {
namespace {

// Serves its suites with the test cipher; a third id is registered after
// the base's two, as the concrete factories do.
class TestFactory : public rfbsec::SCipherFactory {
 public:
  TestFactory(rfbsec::SCipherFactoryMgr* m, uint32_t a, uint32_t b, uint32_t c = 0)
      : SCipherFactory(m, a, b) {
    // The base registers a and b and leaves out an id of 0, so c follows the same convention: 0
    // means there is no third suite. mgr is the member inherited from the base, not the parameter
    // m, and is null for a factory built without a manager.
    if (c && mgr) mgr->registerFactory(c, this);
  }
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override {
    // Counts calls, so that a test can tell how often the manager asked for a cipher.
    created++;
    return std::make_unique<TestCipher>(suite, conn, nullptr);
  }
  bool isReady(uint32_t suite, const rfb::PskHintList&, rfb::SConnection&) override {
    return !notReady.count(suite);
  }
  // Suites that isReady refuses; while it is empty, the factory reports ready for whatever it is
  // asked.
  std::set<uint32_t> notReady;
  int created = 0;
};

io::IoFlags props(std::initializer_list<const char*> names) {
  io::IoFlags f;
  for (const char* n : names)
    f.insert(plat::String(n));
  return f;
}

// Starts from an empty list. listSuites is given no connection, unlike suitesFor, which also
// weighs whether a factory is ready for one.
rfb::SecNums listed(rfbsec::SCipherFactoryMgr& mgr, const io::IoFlags& p) {
  rfb::SecNums out;
  mgr.listSuites(out, p);
  return out;
}

// The failure of creating the suite (creation itself is tried over a
// connection below).
std::string createError(rfbsec::SCipherFactoryMgr& mgr, uint32_t suite) {
  // auth is declared before conn, so it is still alive when conn is destroyed.
  TestAuth auth;
  TestServerConnV5 conn(&mgr, &auth);
  std::string result;
  try {
    std::unique_ptr<rfb::SCipher> c(mgr.create(suite, conn));
    result = c ? "created" : "null";
  } catch (plat::Exception& e) {
    result = e.str();
  }
  return result;
}

// The expected lists follow the order of enabledSuites, not that of registration: with 256 bits
// allowed, 0x0303 comes before 0x0202. 0x0B03 and 0x0F03 are registered but not enabled, so no row
// contains them.
TEST(SCipherFactoryMgr, EligibilityByPropertiesAndPermission) {
  rfbsec::SCipherFactoryMgr mgr;
  TestFactory ra4(&mgr, 0x0202, 0x0303, 0x0B03);
  TestFactory ne(&mgr, 0x0204, 0);
  TestFactory signOnly(&mgr, 0x0101, 0);
  TestFactory psk(&mgr, 0x0602, 0x0703, 0x0F03);
  mgr.enabledSuites = rfb::SecNums{{0x0303, 0x0202, 0x0204, 0x0101, 0x0602, 0x0703}};
  struct Case {
    const char* name;
    bool allow256;
    io::IoFlags properties;
    rfb::SecNums want;
  };
  // Each row isolates a rule. 0x0101 needs secureTransport, and requiresEnc removes it again
  // together with 0x0204. requiresPsk leaves just the suites of the psk factory, and 0x0303 and
  // 0x0703 appear only where allow256 is set.
  const Case cases[] = {
      {"plain transport", false, props({}), rfb::SecNums{{0x0202, 0x0204, 0x0602}}},
      {"256 bits allowed", true, props({}), rfb::SecNums{{0x0303, 0x0202, 0x0204, 0x0602, 0x0703}}},
      {"secure transport", false, props({"secureTransport"}),
       rfb::SecNums{{0x0202, 0x0204, 0x0101, 0x0602}}},
      {"secure transport, encryption required", false, props({"secureTransport", "requiresEnc"}),
       rfb::SecNums{{0x0202, 0x0602}}},
      {"pre-shared key required", true, props({"requiresPsk"}), rfb::SecNums{{0x0602, 0x0703}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr.allow256 = c.allow256;
    EXPECT_EQ(listed(mgr, c.properties), c.want);
  }
  mgr.allow256 = false;
  // The message prints the id in decimal: 0x0303 is 3 * 256 + 3 = 771. This suite is registered
  // and enabled, so allow256 being false is what rules it out.
  EXPECT_EQ(createError(mgr, 0x0303), "Cipher suite 771 not supported");
  // 0x0B03 is also missing from enabledSuites, yet the answer is "not supported" rather than "not
  // configured": eligibility is decided before enabling.
  EXPECT_EQ(createError(mgr, 0x0B03), "Cipher suite 2819 not supported");
  EXPECT_EQ(createError(mgr, 0x9999), "Cipher suite 39321 not supported");
  // Registered and eligible but not enabled.
  mgr.enabledSuites = rfb::SecNums{{0x0204}};
  EXPECT_EQ(listed(mgr, props({})), rfb::SecNums{{0x0204}});
  EXPECT_EQ(createError(mgr, 0x0202), "Cipher suite RA4_128 not configured");
}

TEST(SCipherFactoryMgr, RegistrationFollowsTheFactories) {
  // Declared before the factories and so destroyed after them, because a factory removes its
  // entries from the manager when it goes.
  rfbsec::SCipherFactoryMgr mgr;
  auto ra4 = std::make_unique<TestFactory>(&mgr, 0x0202, 0x0303, 0x0B03);
  TestFactory other(&mgr, 0x0204, 0);
  // Three ids from ra4 and one from other; the 0 passed as other's second id adds no entry.
  EXPECT_EQ(mgr.factories.size(), 4u);
  // A second factory for an id replaces the first there only.
  TestFactory second(&mgr, 0x0303, 0);
  EXPECT_EQ(mgr.factories.at(0x0303), &second);
  EXPECT_EQ(mgr.factories.at(0x0202), ra4.get());
  EXPECT_EQ(mgr.factories.at(0x0B03), ra4.get());
  ra4.reset();
  // ra4 takes 0x0202 and 0x0B03 with it. 0x0303 now belongs to second and must survive, which
  // leaves that entry and 0x0204.
  EXPECT_EQ(mgr.factories.size(), 2u);
  EXPECT_EQ(mgr.factories.count(0x0202), 0u);
  EXPECT_EQ(mgr.factories.at(0x0303), &second);
  // Registering null removes the entry instead of storing a null pointer.
  mgr.registerFactory(0x0204, nullptr);
  EXPECT_EQ(mgr.factories.count(0x0204), 0u);
  // A factory without a manager registers nowhere and goes quietly.
  TestFactory loose(nullptr, 0x0202, 0x0303);
  EXPECT_EQ(mgr.factories.size(), 1u);
}

TEST(SCipherFactoryMgr, ServerListKeepsTheEnabledOrderWithoutSuitesNotReady) {
  rfbsec::SCipherFactoryMgr mgr;
  mgr.allow256 = true;
  TestFactory ra4(&mgr, 0x0202, 0x0303, 0x0B03);
  TestFactory psk(&mgr, 0x0602, 0x0703, 0x0F03);
  psk.notReady = {0x0602, 0x0703, 0x0F03};
  mgr.enabledSuites = rfb::SecNums{{0x0703, 0x0303}};
  TestAuth auth;
  TestServerConnV5 conn(&mgr, &auth);
  rfb::SecNums list;
  mgr.suitesFor(list, rfb::PskHintList(), conn);
  // 0x0703 is enabled first and allowed by allow256, but its factory reports it not ready, so it
  // drops out and 0x0303 remains.
  EXPECT_EQ(list, rfb::SecNums{{0x0303}});
  EXPECT_FALSE(mgr.isReady(0x0703, rfb::PskHintList(), conn));
  // No factory is registered for 0x0204, which counts as not ready rather than as an error.
  EXPECT_FALSE(mgr.isReady(0x0204, rfb::PskHintList(), conn));
  EXPECT_TRUE(mgr.isReady(0x0303, rfb::PskHintList(), conn));
}

TEST(SCipherFactoryMgr, SecurityForASecureTransport) {
  rfbsec::SCipherFactoryMgr mgr;
  EXPECT_FALSE(mgr.hasSuitesForSecureTransport());
  TestFactory signOnly(&mgr, 0x0101, 0);
  // Registration alone is not enough; the suite must also be in enabledSuites, as the next step
  // shows.
  EXPECT_FALSE(mgr.hasSuitesForSecureTransport());
  mgr.enabledSuites = rfb::SecNums{{0x0101}};
  EXPECT_TRUE(mgr.hasSuitesForSecureTransport());
}

// A viewer of generation 5 reaches ServerInit through the manager.
TEST(SCipherFactoryMgr, ServesAGenerationFiveConnection) {
  rfbsec::SCipherFactoryMgr mgr;
  TestFactory factory(&mgr, RfbTestClientV5::kTestSuite, 0);
  mgr.enabledSuites = rfb::SecNums{{RfbTestClientV5::kTestSuite}};
  MemServerV5 s;
  s.conn = std::make_unique<TestServerConnV5>(&mgr, &s.auth);
  s.start();
  s.client.connect();
  EXPECT_EQ(s.conn->getState(), rfb::SConnection::kNormal);
  // One connection must lead to exactly one cipher, with no second call to create along the way.
  EXPECT_EQ(factory.created, 1);
  EXPECT_TRUE(s.conn->closeErrors.empty()) << s.conn->summary();
}

}  // namespace
}  // namespace rfbtest
