// The product-address module tells the UI program _ProductUri with each
// status update.

#include <gtest/gtest.h>

#include <string>

#include "io/FdSelectManager.h"
#include "plat/Configuration.h"
#include "score/tests/TestCore.h"
#include "smisc/SFeatureProductUri.h"

namespace {

struct UriReader : io::MsgIpc::Reader {
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    std::string text;
    const unsigned n = in.readU8();
    for (unsigned i = 0; i < n; i++)
      text.push_back(char(in.readU8()));
    EXPECT_TRUE(in.atEnd());
    got.push_back(text);
    return true;
  }
  std::vector<std::string> got;
};

TEST(ProductUri, EveryStatusUpdateSendsTheAddress) {
  const std::string longUri = "https://example.invalid/" + std::string(300, 'a');
  struct Case {
    std::string value;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"https://example.invalid/zel", "https://example.invalid/zel"},
      {"", ""},
      {longUri, longUri.substr(0, 255)},
  };
  io::FdSelectManager loop(true);
  score_test::TestCore core(loop);
  UriReader reader;
  core.uiPeer.addReader("productUri", &reader);
  smisc::SModuleProductUri module(&core);
  core.addModule(&module, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 40));
    plat::Configuration::global()->setParam("_ProductUri", c.value.c_str(),
                                            plat::kPriorityPreference);
    reader.got.clear();
    core.updateStatus();
    for (int i = 0; i < 200 && reader.got.empty(); i++)
      loop.processEvents(10);
    ASSERT_EQ(reader.got.size(), 1u);
    EXPECT_EQ(reader.got[0], c.sent);
  }
  core.addModule(&module, false);
  core.uiPeer.removeReader(&reader);
}

}  // namespace
