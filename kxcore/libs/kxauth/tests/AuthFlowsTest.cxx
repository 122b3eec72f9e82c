// Method names, offer lists and flows with their wire forms, factories and
// the factory manager's choice of flows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxauth/AuthRequest.h"
#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthFlows.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace kxauth {
namespace {

using Steps = std::vector<std::pair<uint32_t, const char*>>;

SAuthFlows flowsOf(const std::vector<Steps>& flows) {
  SAuthFlows out;
  for (const Steps& steps : flows) {
    Flow f;
    for (const auto& [m, t] : steps)
      f.emplace_back(m, t);
    out.push_back(std::move(f));
  }
  return out;
}

// "1:A+3:k,1:B" and "" for no flows.
std::string text(const SAuthFlows& flows) {
  std::string out;
  for (size_t i = 0; i < flows.size(); i++) {
    if (i) out += ",";
    for (size_t j = 0; j < flows[i].size(); j++)
      out += (j ? "+" : "") + std::to_string(flows[i][j].method) + ":" + flows[i][j].text.str();
  }
  return out;
}

template <typename T>
std::string written(const T& list) {
  rdr::MemOutStream os;
  list.write(os);
  return std::string(os.data(), size_t(os.length()));
}

// Reads at every split of the bytes: the reader either finishes with the
// first part or asks for more and then reads the whole from the start.
template <typename T>
void readAtEverySplit(const std::string& bytes, T& out) {
  for (size_t split = 0; split <= bytes.size(); split++) {
    SCOPED_TRACE(split);
    rdr::MemInStream part(bytes.data(), int(split));
    T first;
    try {
      first.read(part);
      EXPECT_EQ(split, bytes.size()) << "finished on a part";
    } catch (rdr::EndOfStream&) {
      EXPECT_LT(split, bytes.size());
    }
  }
  rdr::MemInStream whole(bytes.data(), int(bytes.size()));
  out.read(whole);
}

TEST(AuthMethods, NamesAndNumbers) {
  EXPECT_STREQ(authMethodName(4).str(), "SingleSignOn");
  EXPECT_STREQ(authMethodName(9).str(), "[unknown authMethod 9]");
  EXPECT_STREQ(authMethodName(0).str(), "[unknown authMethod 0]");
  EXPECT_EQ(authMethodNum("userpasswd"), 1u);
  EXPECT_EQ(authMethodNum("USERPASSWD"), 1u);
  EXPECT_EQ(authMethodNum("Bogus"), 0u);
  EXPECT_EQ(authMethodNum(nullptr), 0u);
}

TEST(AuthRequestList, WireForm) {
  AuthRequestList empty;
  EXPECT_EQ(written(empty), std::string(2, '\0'));
  AuthRequestList one;
  const uint8_t data[] = {1, 1};
  one.emplace_back(1, data, 2);
  EXPECT_EQ(written(one), std::string("\0\1\0\1\0\2\1\1", 8));

  AuthRequestList back;
  readAtEverySplit(std::string("\0\2\0\3\0\0\0\6\0\1x", 11), back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].method, 3u);
  EXPECT_EQ(back[0].length(), 0);
  EXPECT_EQ(back[1].method, 6u);
  EXPECT_EQ(back.find(6)->data()[0], 'x');
  EXPECT_EQ(back.find(1), nullptr);

  // Moving leaves the source empty.
  AuthRequest moved = std::move(back[1]);
  EXPECT_EQ(back[1].length(), 0);
  EXPECT_EQ(back[1].data(), nullptr);
  EXPECT_EQ(moved.length(), 1);
}

// The configuration decides how many records there are: too many is an
// error of that connection, never a stop of the process.
TEST(AuthRequestList, ListsTheFormCannotCarryAreRefused) {
  AuthRequestList many;
  for (int i = 0; i < 65536; i++)
    many.emplace_back(1, nullptr, 0);
  EXPECT_THROW(written(many), plat::Exception);
  many.pop_back();
  EXPECT_EQ(written(many).size(), 2u + 65535u * 4u);

  AuthRequestList big;
  std::vector<uint8_t> data(65536, 7);
  big.emplace_back(1, data.data(), int(data.size()));
  EXPECT_THROW(written(big), plat::Exception);
}

TEST(SAuthFlows, WireForm) {
  EXPECT_EQ(written(flowsOf({{{1, "None"}}})), std::string("\0\1\0\1\0\1\4None", 11));
  const std::string long300(300, 'a');
  SAuthFlows longText = flowsOf({{{1, long300.c_str()}}});
  EXPECT_EQ(written(longText), std::string("\0\1\0\1\0\1\xff", 7) + std::string(255, 'a'));

  SAuthFlows back;
  readAtEverySplit(std::string("\0\2\0\2\0\1\2AB\0\3\0", 12) + std::string("\0\1\0\2\1\xff", 6),
                   back);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(text(back), "1:AB+3:,2:\xef\xbf\xbd");
  EXPECT_FALSE(back[0][1].text.isNull());  // length 0 reads as empty
}

TEST(SAuthFlows, FlowsTheFormCannotCarryAreRefused) {
  SAuthFlows flows;
  flows.resize(65536);
  EXPECT_THROW(written(flows), plat::Exception);
  SAuthFlows steps;
  steps.emplace_back(65536, FlowStep(1, "x"));
  EXPECT_THROW(written(steps), plat::Exception);
}

TEST(SAuthFlows, QueriesAndAdvance) {
  SAuthFlows f = flowsOf({{{1, "A"}}, {{1, "B"}}, {{2, "C"}, {1, "A"}}});
  std::vector<std::string> first;
  for (const plat::String& t : f.firstTexts(-1))
    first.push_back(t.str());
  EXPECT_EQ(first, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(f.firstTexts(1).size(), 2u);
  EXPECT_TRUE(f.containsMethod(2));
  EXPECT_FALSE(f.containsMethod(3));
  EXPECT_TRUE(f.containsText("C"));
  EXPECT_FALSE(f.containsText(nullptr));
  std::vector<std::string> set;
  for (const plat::String& t : f.textSet())
    set.push_back(t.str());
  EXPECT_EQ(set, (std::vector<std::string>{"A", "B", "C"}));

  struct Case {
    const char* name;
    std::vector<Steps> flows;
    uint32_t method;
    const char* text;
    const char* left;  // null: nothing left (raised)
  };
  const Case cases[] = {
      {"chain moves on", {{{1, "SystemAuth"}, {3, "k"}}, {{1, "ZelAuth"}}}, 1, "SystemAuth", "3:k"},
      {"finished", {{{1, "SystemAuth"}}}, 1, "SystemAuth", ""},
      {"no flow matches", {{{1, "SystemAuth"}}}, 1, "ZelAuth", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SAuthFlows flows = flowsOf(c.flows);
    if (!c.left) {
      EXPECT_THROW(flows.advance(c.method, c.text), plat::AssertionFail);
      continue;
    }
    flows.advance(c.method, c.text);
    EXPECT_EQ(text(flows), c.left);
  }

  SAuthFlows pruned = flowsOf({{{1, "A"}}, {{3, "k"}, {2, "x"}}, {{3, "k"}}});
  pruned.removeFlowsWith({2, 5});
  EXPECT_EQ(text(pruned), "1:A,3:k");
}

class NullFactory : public SAuthFactory {
 public:
  NullFactory(SAuthFactoryMgr* mgr, uint32_t method) : SAuthFactory(mgr, method) {}
  SAuth* create(uint32_t, SConn*, int, const uint8_t*) override { return nullptr; }
  bool writeOffer(uint32_t, SConn*, rdr::OutStream&) override { return true; }
};

TEST(SAuthFactoryMgr, FlowsUsableOnAConnection) {
  SAuthFactoryMgr mgr;
  NullFactory one(&mgr, 1);
  mgr.flows = flowsOf({{{1, "SystemAuth"}}, {{1, "ZelAuth"}}, {{4, "x"}, {1, "SystemAuth"}}, {}});
  mgr.skipAuthFlows = flowsOf({{{1, "Reverse"}}});
  struct Case {
    const char* name;
    io::IoFlags properties;
    bool noneFactory;
    const char* flows;
  };
  const Case cases[] = {
      {"ordinary, no none factory", {}, false, "1:SystemAuth,1:ZelAuth"},
      {"ordinary with none factory", {}, true, "1:SystemAuth,1:ZelAuth,"},
      {"requiresAuth", {plat::String("requiresAuth")}, true, "1:SystemAuth,1:ZelAuth"},
      {"skipAuth", {plat::String("skipAuth")}, true, "1:Reverse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr.noneSessionFactory = c.noneFactory ? &SSessionAnonFactory::instance() : nullptr;
    SAuthFlows out = flowsOf({{{9, "kept"}}});
    mgr.getFlows(out, c.properties);
    EXPECT_EQ(text(out), std::string("9:kept,") + c.flows);
  }
  mgr.noneSessionFactory = nullptr;
  try {
    mgr.createNoneSession();
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "None auth method not supported");
  }
  mgr.noneSessionFactory = &SSessionAnonFactory::instance();
  std::unique_ptr<SSession> none(mgr.createNoneSession());
  EXPECT_STREQ(none->texts.at(0).get(), "None");
}

TEST(SAuthFactoryMgr, RegistrationFollowsTheFactories) {
  SAuthFactoryMgr mgr;
  auto first = std::make_unique<NullFactory>(&mgr, 2);
  auto second = std::make_unique<NullFactory>(&mgr, 2);
  EXPECT_EQ(mgr.findFactory(2), second.get());
  first.reset();  // replaced: removes nothing
  EXPECT_EQ(mgr.findFactory(2), second.get());
  rdr::MemOutStream os;
  EXPECT_TRUE(mgr.writeOffer(2, nullptr, os));
  second.reset();
  EXPECT_EQ(mgr.findFactory(2), nullptr);
  EXPECT_FALSE(mgr.writeOffer(2, nullptr, os));
  try {
    mgr.create(2, nullptr, 0, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Auth method 2 not supported");
  }
}

}  // namespace
}  // namespace kxauth
