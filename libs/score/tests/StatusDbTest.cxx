#include "score/StatusDb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCore.h"
#include "plat/Exception.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "score/StatusDbNode.h"

namespace {

using score_test::TestCore;
using score_test::UiMessage;

std::string record(const score::StatusDbNode& node) {
  rdr::MemOutStream out;
  node.write(out);
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

score::StatusDbNode parse(const std::string& bytes) {
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  score::StatusDbNode node;
  node.read(in, nullptr);
  return node;
}

std::string childOrder(const score::StatusDbNode& n) {
  std::string s;
  for (const auto& c : n.children)
    s += std::string(c.name.str()) + ":" + std::to_string(c.order) + " ";
  return s;
}

// Kind and path of each message, for comparing sequences.
std::vector<std::string> kinds(const std::vector<UiMessage>& got) {
  std::vector<std::string> out;
  for (const UiMessage& m : got) {
    std::string s = m.name + " " + std::to_string(m.kind);
    if (m.kind == 0 || m.kind == 1) s += " '" + m.path + "'";
    if (m.kind == 3) s += " " + std::to_string(m.begins);
    out.push_back(s);
  }
  return out;
}

class StatusDbTest : public ::testing::Test {
 protected:
  io::FdSelectManager loop{true};
  TestCore core{loop};
  score::StatusDbOwner a{&core.infoDb, true};
  score::StatusDbOwner b{&core.infoDb, true};
};

TEST(StatusDbNode, BareRootRecordIsNameOrderAndTwoEmptyCounts) {
  score::StatusDb db("Info");
  EXPECT_EQ(record(db.root()), std::string("\x04Info\x00\x00\x00\x01\x00\x00\x00\x00", 13));
}

TEST(StatusDbNode, RecordsRoundTripAndReadersRefuseBadOnes) {
  score::StatusDbNode n("Dgn", 7, nullptr);
  n.setText("diagnostics");
  n.setData("b", "2");
  n.setData("a", "1");
  n.child("System", 2, nullptr, false).setTextf("%d cores", 4);
  n.child("Net", 1, nullptr, false);
  std::string bytes = record(n);
  score::StatusDbNode back = parse(bytes);
  EXPECT_EQ(record(back), bytes);
  EXPECT_EQ(childOrder(back), "Net:1 System:2 ");
  EXPECT_STREQ(back.findChild("System")->data.begin()->second.str(), "4 cores");

  // Every cut short of the whole record runs out of data.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(parse(bytes.substr(0, cut)), rdr::EndOfStream);
  }

  struct Bad {
    const char* name;
    std::string bytes;
  };
  std::string longValue = std::string("\x01n\x00\x00\x00\x00\x00\x01\x01k", 10) +
                          std::string("\x00\x00\x27\x11", 4) + std::string(10001, 'x') +
                          std::string("\x00\x00", 2);
  std::string deep;
  for (int i = 0; i < 200; i++)
    deep += std::string("\x01n\x00\x00\x00\x00\x00\x00\x00\x01", 10);
  const Bad bad[] = {{"value over 10000 bytes", longValue}, {"nesting of 200 levels", deep}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(parse(c.bytes), plat::Exception);
  }
}

TEST(StatusDbNode, RepeatedKeyKeepsTheLaterValue) {
  std::string bytes = std::string("\x01n\x00\x00\x00\x05\x00\x02", 8) +
                      std::string(
                          "\x01k\x00\x00\x00\x01"
                          "a",
                          7) +
                      std::string(
                          "\x01k\x00\x00\x00\x01"
                          "b",
                          7) +
                      std::string("\x00\x00", 2);
  score::StatusDbNode n = parse(bytes);
  ASSERT_EQ(n.data.size(), 1u);
  EXPECT_STREQ(n.data.begin()->second.str(), "b");
  EXPECT_EQ(n.order, 5u);
}

TEST(StatusDbNode, LongTextsAreCutOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string nameText;
    std::string value;
    size_t nameLen;
    size_t valueLen;
  };
  // "é" is two bytes, "€" three: the limits fall inside them.
  const Case cases[] = {
      {"ascii", std::string(300, 'n'), std::string(12000, 'v'), 255, 10000},
      {"two-byte characters", std::string(254, 'n') + "é", std::string(9999, 'v') + "é", 254, 9999},
      {"three-byte characters", std::string(253, 'n') + "€€", std::string(9998, 'v') + "€", 253,
       9998},
      {"exactly at the limits", std::string(253, 'n') + "é", std::string(9998, 'v') + "é", 255,
       10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    score::StatusDbNode n(c.nameText.c_str(), 1, nullptr);
    n.setText(c.value.c_str());
    score::StatusDbNode back = parse(record(n));
    EXPECT_EQ(back.name.length(), int(c.nameLen));
    EXPECT_EQ(back.data.begin()->second.length(), int(c.valueLen));
    EXPECT_TRUE(plat::isValidUtf8(back.name.str()));
    EXPECT_TRUE(plat::isValidUtf8(back.data.begin()->second.str()));
  }
}

TEST(StatusDbNode, ChildrenKeepOrderAndReplaceEmpties) {
  score::StatusDbNode root("Info", 1, nullptr);
  root.child("c3", 3, nullptr, false);
  root.child("c2", 2, nullptr, false);
  root.child("c6", 6, nullptr, false);
  root.child("d2", 2, nullptr, false);
  EXPECT_EQ(childOrder(root), "c2:2 d2:2 c3:3 c6:6 ");
  score::StatusDbNode& server = root.child("c3", 3, nullptr, false);
  server.setText("old");
  server.child("x", 1, nullptr, false);
  score::StatusDbNode& again = root.child("c3", 9, nullptr, true);
  EXPECT_TRUE(again.data.empty());
  EXPECT_TRUE(again.children.empty());
  EXPECT_EQ(childOrder(root), "c2:2 d2:2 c6:6 c3:9 ");
}

TEST_F(StatusDbTest, OpenReleaseSendsTheNodeAndCommits) {
  { auto dgn = core.infoDb.openNode("Dgn", 1, &a, false); }
  // Outside a batch each message is flushed at once.
  EXPECT_GT(core.bytesWaitingForUi(), 0);
  {
    auto server = core.infoDb.openNode("Dgn/Server", 2, &a, false);
    server->setText("running");
  }
  ASSERT_TRUE(core.waitForUi(4));
  EXPECT_EQ(kinds(core.ui.got),
            (std::vector<std::string>{"StatusDbInfo 0 ''", "StatusDbInfo 2", "StatusDbInfo 0 'Dgn'",
                                      "StatusDbInfo 2"}));
  score::StatusDbNode sent = parse(core.ui.got[2].record);
  EXPECT_STREQ(sent.name.str(), "Server");
  EXPECT_STREQ(sent.data.begin()->second.str(), "running");
  EXPECT_EQ(core.infoDb.findNode("Dgn/Server"), &core.infoDb.findNode("Dgn")->children.front());
  EXPECT_EQ(core.infoDb.findNode("Dgn/Nosuch"), nullptr);
  EXPECT_EQ(core.infoDb.findNode(""), &core.infoDb.root());
  EXPECT_THROW(core.infoDb.openNode("Nosuch/Leaf", 1, &a, false), plat::Exception);
}

TEST_F(StatusDbTest, BatchHoldsCommitsUntilItEnds) {
  core.infoDb.setBatch(true);
  core.infoDb.setBatch(true);  // unchanged: nothing
  { auto n = core.infoDb.openNode("Dlg", 1, &a, false); }
  // Nothing is flushed while the batch is open: no byte has reached the
  // socket yet.
  EXPECT_EQ(core.bytesWaitingForUi(), 0);
  core.infoDb.setBatch(false);
  EXPECT_GT(core.bytesWaitingForUi(), 0);
  ASSERT_TRUE(core.waitForUi(4));
  EXPECT_EQ(kinds(core.ui.got), (std::vector<std::string>{"StatusDbInfo 3 1", "StatusDbInfo 0 ''",
                                                          "StatusDbInfo 2", "StatusDbInfo 3 0"}));
}

TEST_F(StatusDbTest, RemoveNodeTakesOnlyTheOwnersNodes) {
  { auto n = core.infoDb.openNode("Dgn", 1, &b, false); }
  { auto n = core.infoDb.openNode("Dgn/A1", 1, &a, false); }
  { auto n = core.infoDb.openNode("Dgn/B1", 2, &b, false); }
  { auto n = core.infoDb.openNode("Dgn/B1/A2", 1, &a, false); }
  { auto n = core.infoDb.openNode("Top", 2, &a, false); }
  ASSERT_TRUE(core.waitForUi(10));
  core.ui.got.clear();

  core.infoDb.removeNode("Dgn", &a);
  ASSERT_TRUE(core.waitForUi(3));
  EXPECT_EQ(kinds(core.ui.got),
            (std::vector<std::string>{"StatusDbInfo 1 'Dgn/A1'", "StatusDbInfo 1 'Dgn/B1/A2'",
                                      "StatusDbInfo 2"}));
  EXPECT_EQ(childOrder(*core.infoDb.findNode("Dgn")), "B1:2 ");
  EXPECT_NE(core.infoDb.findNode("Top"), nullptr);

  // A missing path changes nothing, but still commits.
  core.ui.got.clear();
  core.infoDb.removeNode("Dgn/Nosuch", &a);
  core.infoDb.removeNode("Nosuch/Leaf", &a);
  // The empty path searches every top-level node.
  core.infoDb.removeNode("", &a);
  ASSERT_TRUE(core.waitForUi(3));
  EXPECT_EQ(kinds(core.ui.got),
            (std::vector<std::string>{"StatusDbInfo 2", "StatusDbInfo 1 'Top'", "StatusDbInfo 2"}));
  // The owner's own node goes with every node below it.
  core.ui.got.clear();
  core.infoDb.removeNode("Dgn", &b);
  ASSERT_TRUE(core.waitForUi(2));
  EXPECT_EQ(kinds(core.ui.got)[0], "StatusDbInfo 1 'Dgn'");
  EXPECT_TRUE(core.infoDb.root().children.empty());
}

TEST_F(StatusDbTest, OwnerThatDoesNotNotifyCommitsNothing) {
  score::StatusDbOwner quiet{&core.infoDb, false};
  { auto n = core.infoDb.openNode("Quiet", 1, &quiet, false); }
  core.infoDb.removeNode("Quiet", &quiet);
  core.infoDb.notify();
  ASSERT_TRUE(core.waitForUi(3));
  EXPECT_EQ(
      kinds(core.ui.got),
      (std::vector<std::string>{"StatusDbInfo 0 ''", "StatusDbInfo 1 'Quiet'", "StatusDbInfo 2"}));
}

TEST_F(StatusDbTest, ResendAllSendsEveryTopLevelNodeInOneBatch) {
  { auto n = core.infoDb.openNode("One", 1, &a, false); }
  { auto n = core.infoDb.openNode("Two", 2, &a, false); }
  ASSERT_TRUE(core.waitForUi(4));
  core.ui.got.clear();
  struct Listener : score::StatusDbListener {
    void statusDbChanged(score::StatusDb*) override { calls++; }
    int calls = 0;
  } listener;
  core.infoDb.setListener(&listener, true);
  core.infoDb.resendAll();
  ASSERT_TRUE(core.waitForUi(5));
  EXPECT_EQ(kinds(core.ui.got),
            (std::vector<std::string>{"StatusDbInfo 3 1", "StatusDbInfo 0 ''", "StatusDbInfo 0 ''",
                                      "StatusDbInfo 2", "StatusDbInfo 3 0"}));
  EXPECT_STREQ(parse(core.ui.got[2].record).name.str(), "Two");
  EXPECT_EQ(listener.calls, 1);
  core.infoDb.setListener(&listener, false);
  core.infoDb.notify();
  EXPECT_EQ(listener.calls, 1);

  // An open batch is closed at the end as well.
  core.ui.got.clear();
  core.infoDb.setBatch(true);
  core.infoDb.resendAll();
  EXPECT_FALSE(core.infoDb.inBatch());
}

TEST_F(StatusDbTest, ChannelWithoutAUiKeepsTheTree) {
  core.uiIpc.close(false);
  { auto n = core.infoDb.openNode("Kept", 1, &a, false); }
  EXPECT_NE(core.infoDb.findNode("Kept"), nullptr);
}

TEST(StatusDbNode, TooManyEntriesStopTheProcess) {
  score::StatusDbNode n("n", 1, nullptr);
  for (int i = 0; i < 65536; i++)
    n.setData(std::to_string(i).c_str(), "");
  EXPECT_DEATH(record(n), "Assertion 'data.size\\(\\) < 65536' failed");
  score::StatusDbNode m("m", 1, nullptr);
  for (int i = 0; i < 65536; i++)
    m.children.emplace_back("c", 1, nullptr);
  EXPECT_DEATH(record(m), "Assertion 'children.size\\(\\) < 65536' failed");
}

}  // namespace
