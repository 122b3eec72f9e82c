// Generations 3 and 4: a 3.8 viewer is offered what the policy lists, less
// what the connection's properties and the 256-bit switch exclude, through
// the real security-type manager; creating the chosen type checks again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/LogDestMem.h"
#include "rfb/SConnection.h"
#include "rfb/SSecType.h"
#include "rfb/secTypes.h"
#include "rfbenc/encoderRegistry.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"

namespace svr {
namespace {

// Every number of the security-type table.
const uint32_t kAllTypes[] = {1,   2,   5,   13, 6, 129, 133, 130, 11, 14, 12,
                              131, 134, 132, 7,  8, 9,   10,  3,   4,  15, 30};

struct V3Server {
  V3Server(const std::vector<uint32_t>& listed, bool allow256,
           const std::vector<const char*>& properties) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    for (uint32_t t : kAllTypes)
      secTypes.setBehaviour(t, rfbtest::SecBehaviour::kAccept);
    secTypes.mgr.setSecTypes(listed, {}, {}, {});
    secTypes.mgr.allow256 = allow256;
    for (const char* p : properties)
      io.addFlag(p);
    conn = std::make_unique<rfbtest::TestServerConn>(secTypes.manager());
    conn->attach(&io);
    io.take();
    io.feed("RFB 003.008\n");
    conn->drive();
  }
  ~V3Server() {
    conn->releaseIo();
    conn.reset();
  }
  // The types of the offer, or empty when the server refused.
  std::vector<uint32_t> offered() {
    const std::string out = io.take();
    std::vector<uint32_t> types;
    if (out.empty()) return types;
    for (size_t i = 1; i <= size_t(uint8_t(out[0])) && i < out.size(); i++)
      types.push_back(uint8_t(out[i]));
    return types;
  }

  io::FdSelectManager loop{true};
  rfbtest::TestSecTypes secTypes;
  rfbtest::MemIo io;
  std::unique_ptr<rfbtest::TestServerConn> conn;
};

struct Available {
  Available() {
    SAuthentication::setMethodAvailable("SystemAuth", 1, true);
    SAuthentication::setMethodAvailable("ZelAuth", 1, true);
  }
  ~Available() {
    SAuthentication::setMethodAvailable("SystemAuth", 1, false);
    SAuthentication::setMethodAvailable("ZelAuth", 1, false);
  }
};

std::string names(const std::vector<uint32_t>& types) {
  std::string out;
  for (uint32_t t : types)
    out += std::string(out.empty() ? "" : ",") + rfb::secTypeName(t).str();
  return out;
}

TEST(SecTypePolicyEndToEnd, ViewerIsOfferedWhatThePolicyAllows) {
  Available available;
  struct Case {
    const char* types;
    const char* encryption;
    const char* authentication;
    bool allow256;
    std::vector<const char*> properties;
    const char* offered;
  };
  const Case cases[] = {
      {"<auto>", "AlwaysOn", "SystemAuth", true, {}, "RA2r_128,RA2r_256,RA2_128,RA2_256"},
      {"<auto>", "AlwaysOn", "SystemAuth", false, {}, "RA2r_128,RA2_128"},
      {"<auto>",
       "AlwaysOff",
       "SystemAuth,None",
       false,
       {},
       "RA2ne_128,RA2ne_256,RA2ne_128,RA2ne_256,None"},
      {"<auto>",
       "AlwaysOff",
       "SystemAuth,None",
       true,
       {"requiresAuth"},
       "RA2ne_128,RA2ne_256,RA2ne_128,RA2ne_256"},
      {"<auto>",
       "PreferOff",
       "ZelAuth",
       true,
       {"requiresEnc"},
       "RA2r_128,RA2r_256,RA2_128,RA2_256"},
      {"RA2:128,None,ZelAuth,SSO",
       "AlwaysOff",
       "",
       false,
       {},
       "RA2r_128,RA2_128,None,ZelAuth,SSOr_128,SSO_128"},
      {"None,ZelAuth,RA2ne", "AlwaysOn", "SystemAuth", true, {"requiresEnc"}, ""},
      {"<auto>", "AlwaysOn", "SystemAuth", true, {"requiresPsk"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.types) + " " + c.encryption + " " + c.authentication);
    std::vector<uint32_t> listed;
    policySecTypes(c.types, c.encryption, c.authentication, listed);
    V3Server s(listed, c.allow256, c.properties);
    EXPECT_EQ(names(s.offered()), c.offered);
    if (!*c.offered) {
      EXPECT_TRUE(s.conn->isClosed());
    }
  }
}

TEST(SecTypePolicyEndToEnd, ChoiceIsLoggedByName) {
  plat::LogDestMem::instance().clear();
  V3Server s({13, 5}, false, {});
  EXPECT_EQ(names(s.offered()), "RA2r_128,RA2_128");
  s.io.feed(std::string(1, '\x0d'));
  s.conn->drive();
  EXPECT_FALSE(s.conn->isClosed()) << s.conn->summary();
  ASSERT_TRUE(s.conn->currentSecurity());
  EXPECT_STREQ(s.conn->currentSecurity()->name().str(), "RA2r_128");
  bool found = false;
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    found = found || e.text == "Client requests security type RA2r_128(13)";
  EXPECT_TRUE(found);
}

TEST(SecTypePolicyEndToEnd, CreationChecksTheListAgain) {
  struct Case {
    const char* name;
    std::vector<uint32_t> listed;
    std::vector<const char*> properties;
    uint32_t chosen;
    const char* error;  // null: created
  };
  const Case cases[] = {
      {"listed", {13, 5}, {}, 5, nullptr},
      {"256 bits not allowed", {129}, {}, 129, "Security type 129 not supported"},
      {"no factory", {16}, {}, 16, "Security type 16 not supported"},
      {"not listed", {13, 5}, {}, 14, "Security type SSOr_128 not configured"},
      {"transfer keeps equal strength", {13, 5}, {"connTransfer"}, 14, nullptr},
      {"transfer needs equal strength",
       {13, 5},
       {"connTransfer"},
       6,
       "Security type RA2ne_128 not configured"},
      {"None on requiresAuth", {1, 5}, {"requiresAuth"}, 1, "Security type None not configured"},
      // A listed type without encryption must not let None in on a
      // transfer of a connection that needs a secret.
      {"None on requiresAuth transfer",
       {6, 5},
       {"requiresAuth", "connTransfer"},
       1,
       "Security type None not configured"},
      {"None on transfer", {6, 5}, {"connTransfer"}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V3Server s(c.listed, false, c.properties);
    try {
      std::unique_ptr<rfb::SSecType> t(s.secTypes.mgr.create(c.chosen, s.conn->proto()));
      EXPECT_FALSE(c.error) << "created";
      if (t) {
        EXPECT_EQ(t->number(), c.chosen);
      }
    } catch (plat::Exception& e) {
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
}  // namespace svr
