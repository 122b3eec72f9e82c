/*
 * Drives the monitor-selection extension with one or two in-memory viewers and checks both of its
 * sides. A viewer's message goes in through feed(), and the call the extension makes in answer is
 * recorded by TestSelection. In the other direction a test calls the extension directly and
 * searches the connection's output for the expected payload. The first two tests cover the wire
 * form of MonitorInfo alone.
 */
#include <gtest/gtest.h>

#include "ExtTestServer.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfbext/SMonitorSelectExtension.h"
#include "rfbext/SMonitorSelectRequest.h"

namespace rfbext {
namespace {

using rfb::MonitorInfo;
using rfbtest::Bytes;

// The server's monitor selection as the extension sees it: records calls.
class TestSelection : public SMonitorSelectRequest {
 public:
  // An empty id records that the extension passed a null identifier, so "no monitor" stays
  // distinct from a monitor with an empty name. A null conn means the call was not made for one
  // particular viewer.
  struct Call {
    std::string what;  // "set" or "update"
    std::optional<std::string> id;
    rfb::Connection* conn;
  };
  void setMonitor(const char* id, rfb::Connection* conn) override {
    calls.push_back({"set", id ? std::optional<std::string>(id) : std::nullopt, conn});
  }
  void requestUpdate(rfb::Connection* conn, bool) override {
    calls.push_back({"update", std::nullopt, conn});
  }
  std::vector<Call> calls;
};

// The two monitors of the test desktop.
std::vector<MonitorInfo> desktopMonitors() {
  // The flags of the two monitors are opposites and their numbers and texts differ, so swapping
  // the two would show in the written bytes.
  MonitorInfo a{true, false, true, 1, {0, 0, 1920, 1080}, "A", "Left"};
  MonitorInfo b{false, true, false, 2, {1920, 0, 1280, 1024}, "B", "Right"};
  return {a, b};
}

// Type byte 0, then the identifier behind its one-byte length: "B" gives 0, 1, 'B'.
std::string selectMsg(const std::string& id) {
  return extensionMsg("MonitorSelect", Bytes().u8(0).str8(id).s);
}

// What the viewer receives of a "MonitorSelect" message with this payload.
std::string received(const std::string& payload) {
  return Bytes().str8("MonitorSelect").raw(payload).s;
}

// The entries come from MonitorInfo::write itself, so this pins only what surrounds them: type 0,
// the count, the selected identifier and the allowed byte. The layout of an entry is left to the
// round-trip test.
std::string listPayload(const std::string& id, bool allowed) {
  rdr::MemOutStream os;
  std::vector<MonitorInfo> ms = desktopMonitors();
  os.writeU8(0);
  os.writeU8(uint8_t(ms.size()));
  for (const MonitorInfo& m : ms)
    m.write(os);
  std::string head(static_cast<const char*>(os.data()), os.length());
  return Bytes().raw(head).str8(id).u8(allowed ? 1 : 0).s;
}

// Member order matters: destruction runs backwards, so each server's destructor, which disables
// its extensions, still finds ext and selection alive.
struct Desk {
  TestSelection selection;
  SMonitorSelectExtension ext{&selection};
  ExtTestServer a, b;
  explicit Desk(bool two, bool bMultiSurface = false) {
    a.conn->enableExtension(&ext, true);
    if (two) {
      b.conn->enableExtension(&ext, true);
      if (bMultiSurface) b.conn->peerExtensionEnabled("MultiSurface", true);
    }
    // Drops whatever enabling the extension wrote, so that later searches see only what the test
    // itself caused.
    a.out();
    b.out();
  }
  // Needs at least one recorded call, since back() on an empty vector is undefined; several tests
  // assert the count first.
  const TestSelection::Call& last() const { return selection.calls.back(); }
};

TEST(MonitorInfo, WireFormRoundTrip) {
  rdr::MemOutStream os;
  MonitorInfo m = desktopMonitors()[0];
  m.name = std::string(300, 'n');
  m.write(os);
  const std::string bytes(static_cast<const char*>(os.data()), os.length());
  EXPECT_EQ(bytes.substr(0, 8), Bytes().u8(1).u8(0).u8(0).u8(1).u32(1).s);
  rdr::MemInStream is(bytes.data(), int(bytes.size()));
  MonitorInfo back = MonitorInfo::read(is);
  // Reading must consume exactly what was written, because in a list the next entry follows
  // directly.
  EXPECT_EQ(is.nUnread(), 0);
  m.name.resize(255);  // texts are cut to their one-byte length
  EXPECT_EQ(back, m);
}

// Cut at every point, the reader raises the stream's end instead of reading
// past it.
TEST(MonitorInfo, TruncatedAtEverySplitPointRaises) {
  rdr::MemOutStream os;
  desktopMonitors()[1].write(os);
  const std::string bytes(static_cast<const char*>(os.data()), os.length());
  // Starts with an empty stream and stops one byte short of the full form, which would parse.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    rdr::MemInStream is(bytes.data(), int(cut));
    EXPECT_THROW(MonitorInfo::read(is), rdr::EndOfStream);
  }
}

TEST(MonitorSelect, SingleViewerSelectsAndIsAllowed) {
  Desk d(false);
  d.a.feed(selectMsg("B"));
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().what, "set");
  EXPECT_EQ(d.last().id, std::optional<std::string>("B"));
  EXPECT_EQ(d.last().conn, d.a.conn.get());
  // TestSelection only records and never answers, so the test reports the new monitor list itself.
  d.ext.monitorsUpdated(d.a.conn.get(), desktopMonitors(), "B", true);
  EXPECT_NE(d.a.out().find(received(listPayload("B", true))), std::string::npos);
  EXPECT_EQ(d.ext.currentMonitor(), std::optional<std::string>("B"));
}

// A zero-length identifier on the wire reaches the selection as a null pointer, not as an empty
// string.
TEST(MonitorSelect, EmptyIdentifierSelectsNone) {
  Desk d(false);
  d.a.feed(selectMsg(""));
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().id, std::nullopt);
}

// Viewer a lacks MultiSurface and b has it. Both get the list, but a's copy carries allowed = 0
// although the caller passed true.
TEST(MonitorSelect, ViewerWithoutMultiSurfaceIsRefusedBesideOneWithIt) {
  Desk d(true, true);
  plattest::LogCapture log({"SMonitorSelectExtension"}, 1000);
  d.ext.monitorsUpdated(d.a.conn.get(), desktopMonitors(), "A", true);
  char refused[128];
  // The pointer is cast to rfb::Connection before printing because a base's address can differ
  // from that of the derived object.
  snprintf(refused, sizeof(refused),
           "Connection %p does not support multi-surfaces. Selection not allowed",
           static_cast<void*>(static_cast<rfb::Connection*>(d.a.conn.get())));
  EXPECT_TRUE(log.has(std::string("SMonitorSelectExtension: ") + refused))
      << testing::PrintToString(log.lines);
  EXPECT_NE(d.a.out().find(received(listPayload("A", false))), std::string::npos);
  d.ext.monitorsUpdated(d.b.conn.get(), desktopMonitors(), "A", true);
  EXPECT_NE(d.b.out().find(received(listPayload("A", true))), std::string::npos);
  // Selections become the common monitor: none while they differ.
  d.a.feed(selectMsg("A"));
  // Viewer b has not asked for anything yet, and that already counts as differing.
  EXPECT_EQ(d.last().id, std::nullopt);
  EXPECT_EQ(d.last().conn, d.a.conn.get());
  d.b.feed(selectMsg("A"));
  EXPECT_EQ(d.last().id, std::optional<std::string>("A"));
  EXPECT_EQ(d.last().conn, d.b.conn.get());
  // The refused viewer is told so after a selection.
  d.ext.monitorSelected(d.a.conn.get(), "A");
  // Kept in a variable because out() takes the bytes away and two messages are looked for in them.
  const std::string out = d.a.out();
  EXPECT_NE(out.find(received(Bytes().u8(3).str8("A").s)), std::string::npos);
  EXPECT_NE(out.find(received(Bytes().u8(1).u8(0).s)), std::string::npos);
}

TEST(MonitorSelect, SameRequestBecomesCommonForAllOnClientInit) {
  Desk d(true, true);
  d.a.feed(selectMsg("B"));
  d.b.feed(selectMsg("B"));
  // Forgets the calls made by the two selections, so the count below is clientInit's alone.
  d.selection.calls.clear();
  plattest::LogCapture log({"SMonitorSelectExtension"}, 1000);
  d.ext.clientInit(*d.a.conn);
  EXPECT_TRUE(log.has("SMonitorSelectExtension: Set common monitor to 'B'"))
      << testing::PrintToString(log.lines);
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().what, "set");
  EXPECT_EQ(d.last().id, std::optional<std::string>("B"));
  EXPECT_EQ(d.last().conn, nullptr);
}

// Nobody has selected a monitor, so there is no common one to set. The update is requested for b,
// not for the viewer that is just initialising.
TEST(MonitorSelect, ClientInitWithoutNewCommonMonitorAsksUpdatesForOthers) {
  Desk d(true, false);
  d.ext.clientInit(*d.a.conn);
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().what, "update");
  EXPECT_EQ(d.last().conn, d.b.conn.get());
}

TEST(MonitorSelect, RemainingRequestBecomesCommonWhenTheOtherLeaves) {
  Desk d(true, false);
  d.a.feed(selectMsg("A"));
  d.b.feed(selectMsg("B"));
  d.selection.calls.clear();
  // Disabling the extension stands in for the viewer leaving; A is then the only request left and
  // becomes common.
  d.b.conn->enableExtension(&d.ext, false);
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().id, std::optional<std::string>("A"));
  EXPECT_EQ(d.last().conn, nullptr);
  EXPECT_EQ(d.ext.registeredCount(), 1u);
}

TEST(MonitorSelect, UpdateRequestAndUnknownTypes) {
  Desk d(false);
  // The unknown type 9 comes first in the same feed, so the single recorded update shows that it
  // was skipped and the message behind it still parsed.
  d.a.feed(extensionMsg("MonitorSelect", Bytes().u8(9).s) +
           extensionMsg("MonitorSelect", Bytes().u8(1).s));
  ASSERT_EQ(d.selection.calls.size(), 1u);
  EXPECT_EQ(d.last().what, "update");
  EXPECT_EQ(d.last().conn, d.a.conn.get());
  EXPECT_FALSE(d.a.conn->isClosed());
}

TEST(MonitorSelect, StatusIsPassedThrough) {
  Desk d(false);
  d.ext.monitorSelectStatus(d.a.conn.get(), 7);
  EXPECT_NE(d.a.out().find(received(Bytes().u8(2).u8(7).s)), std::string::npos);
}

TEST(MonitorSelect, RequestFedAtEverySplitPoint) {
  const std::string msg = selectMsg("Right monitor") + extensionMsg("MonitorSelect", "\1");
  for (size_t cut = 1; cut < msg.size(); cut++) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    // A new Desk for each cut, so no half-read message carries over. The count of two also shows
    // that a resumed message is not delivered twice.
    Desk d(false);
    d.a.feed(msg.substr(0, cut));
    d.a.feed(msg.substr(cut));
    ASSERT_EQ(d.selection.calls.size(), 2u);
    EXPECT_EQ(d.selection.calls[0].id, std::optional<std::string>("Right monitor"));
    EXPECT_EQ(d.selection.calls[1].what, "update");
  }
}

}  // namespace
}  // namespace rfbext
