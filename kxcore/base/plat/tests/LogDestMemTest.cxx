#include <gtest/gtest.h>

#include <string>

#include "LogTestUtil.h"
#include "plat/LogDestMem.h"

namespace {

TEST(LogDestMem, KeepsFiveHundredMessagesAndAMarker) {
  plat::LogDestMem store;
  for (int i = 0; i < 600; i++) {
    store.write(i % 2 ? 100 : 10, "Src", ("message " + std::to_string(i)).c_str());
  }
  auto entries = store.entries();
  ASSERT_EQ(entries.size(), 501u);
  EXPECT_EQ(entries[499].text, "message 499");
  EXPECT_EQ(entries[500].level, 0);
  EXPECT_EQ(entries[500].source, "LogDestMem");
  EXPECT_EQ(entries[500].text, "Too many messages, discarding further ones");

  CaptureDest dest;
  store.replay(&dest, 10);
  // Start line, the 250 even messages at level 10, the marker, finish line.
  ASSERT_EQ(dest.lines.size(), 253u);
  EXPECT_EQ(dest.lines.front().text, "Start replaying stored messages");
  EXPECT_EQ(dest.lines.front().level, 10);
  EXPECT_EQ(dest.lines[1].text, "message 0");
  EXPECT_EQ(dest.lines[2].text, "message 2");
  EXPECT_EQ(dest.lines[251].text, "Too many messages, discarding further ones");
  EXPECT_EQ(dest.lines.back().text, "Finished replaying stored messages");
  EXPECT_EQ(store.entries().size(), 501u);  // replay keeps the entries
}

TEST(LogDestMem, ReplayWithNothingAtOrBelowTheLevelWritesNothing) {
  plat::LogDestMem store;
  store.write(100, "Src", "debug");
  CaptureDest dest;
  store.replay(&dest, 10);
  EXPECT_TRUE(dest.lines.empty());
}

struct PruneCase {
  int level;
  std::vector<std::string> left;
};

const PruneCase kPrunes[] = {
    {-1, {"a0", "b100", "c10", "d30"}},
    {10, {"b100", "d30"}},
    {100, {}},
};

TEST(LogDestMem, PruneRemovesUpToTheLevelKeepingOrder) {
  for (const PruneCase& c : kPrunes) {
    SCOPED_TRACE(c.level);
    plat::LogDestMem store;
    store.write(0, "S", "a0");
    store.write(100, "S", "b100");
    store.write(10, "S", "c10");
    store.write(30, "S", "d30");
    store.prune(c.level);
    std::vector<std::string> left;
    for (const auto& e : store.entries())
      left.push_back(e.text);
    EXPECT_EQ(left, c.left);
  }
}

// A destination that logs back into the store while it is replayed.
class EchoDest : public CaptureDest {
 public:
  explicit EchoDest(plat::LogDestMem* store) : store_(store) {}
  void write(int level, const char* src, const char* text) override {
    CaptureDest::write(level, src, text);
    store_->write(level, src, "echo");
  }

 private:
  plat::LogDestMem* store_;
};

TEST(LogDestMem, MessagesLoggedDuringReplayAreNotStored) {
  plat::LogDestMem store;
  store.write(0, "S", "one");
  EchoDest dest(&store);
  store.replay(&dest, 10);
  EXPECT_EQ(dest.lines.size(), 3u);
  EXPECT_EQ(store.entries().size(), 1u);
  store.clear();
  EXPECT_TRUE(store.entries().empty());
}

}  // namespace
