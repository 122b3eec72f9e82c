#include "intText/svr/SFeatureInteractiveTextVerifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TextsConn.h"
#include "io/FdSelectManager.h"
#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"

namespace {

struct CountingVerifier : intText::InteractiveTextVerifier {
  void begin(kxauth::SConn*, intText::InteractiveTextVerifierCallback*) override { begins++; }
  void respond(kxauth::SConn*, kxexpr::ExpressionSet&) override {}
  void end(kxauth::SConn*) override { ends++; }
  int begins = 0, ends = 0;
};

// A connection whose method input exists, so that method 2 is offered.
struct Gen5Conn : kxauthtest::TextsConn {
  rdr::InStream* inStream() override { return &input; }
  rdr::MemInStream input{"", 0};
};

// Method 2 is registered exactly while the feature is enabled, and its
// methods reach the verifiers of the feature's registry.
TEST(SFeatureInteractiveTextVerifier, OffersMethodTwoWhileEnabled) {
  io::FdSelectManager loop{true};
  score::ServerManager manager(0, 0);
  auto* feature = new intText::SFeatureInteractiveTextVerifier(&manager);
  EXPECT_STREQ(feature->getName(), "InteractiveTextVerifier");
  EXPECT_EQ(manager.findFeature("InteractiveTextVerifier"), feature);
  kxauth::SAuthFactoryMgr* mgr = manager.authFactoryMgr();
  ASSERT_TRUE(mgr);
  EXPECT_EQ(mgr->findFactory(2), nullptr);

  CountingVerifier* verifier = new CountingVerifier;
  feature->registry().registerVerifier(
      "InteractiveSystemAuth", plat::SharedPtr<intText::InteractiveTextVerifier>(verifier), true);
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    feature->setEnabled(on);
    kxauth::SAuthFactory* factory = mgr->findFactory(2);
    EXPECT_EQ(factory != nullptr, on);
    if (!factory) continue;
    Gen5Conn conn;
    conn.texts.emplace_back("InteractiveSystemAuth");
    rdr::MemOutStream data;
    EXPECT_TRUE(mgr->writeOffer(2, &conn, data));
    std::unique_ptr<kxauth::SAuth> method(mgr->create(2, &conn, 0, nullptr));
    ASSERT_TRUE(method);
    EXPECT_EQ(method->methodNum(), 2u);
    const int begins = verifier->begins, ends = verifier->ends;
    method->start();
    EXPECT_EQ(verifier->begins, begins + 1);
    method.reset();
    EXPECT_EQ(verifier->ends, ends + 1);
  }
}

}  // namespace
