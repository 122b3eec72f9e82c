/*
 * Puts a monitor selection server between two in-memory viewers and a desktop side on a socket
 * pair, and compares the bytes that come out. Reports enter through fromDesk() and reach the
 * viewers' MemIo; choices enter through Viewer::feed() and, if let through, end up in
 * DeskSide::asked. The fixture is itself the server interface that SMonitorSelect calls for its
 * connections. Viewer output piles up until io.take() empties it, so a test takes it before the
 * step it wants to look at, while asked keeps growing for the whole test.
 */
#include "svr/SMonitorSelect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using rfbtest::Bytes;

// A viewer of generation 4 in the normal state over memory, with a session
// granting perms.
struct Viewer {
  // Plays the client's side of the handshake: the version line, one byte for security type 1, then
  // a framed message. The session goes in after that, and the last take() drops the handshake's
  // output so that tests see only what follows.
  explicit Viewer(const char* perms) : secTypes(std::vector<uint32_t>{1}) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    conn = std::make_unique<rfbtest::TestServerConn>(secTypes.manager());
    conn->attach(&io);
    feed("RFB 004.000\n");
    feed(std::string(1, '\1'));
    feed(Bytes::framed(Bytes().u16(16).u8(1).s));
    auto* session = new kxauth::SSessionWithPerms();
    session->permissions = kxauth::Permissions(perms);
    conn->setSession(session);
    io.take();
  }
  // io is a member and not the connection's to delete, so the connection lets go of it here,
  // before the members are destroyed.
  ~Viewer() {
    conn->disableExtensions();
    conn->releaseIo();
  }
  // drive() handles the bytes before it returns, so a reply can be taken from io right after
  // feed().
  void feed(const std::string& bytes) {
    io.feed(bytes);
    conn->drive();
  }
  // Relies on the session set in the constructor: with one of another type the cast would give
  // null and the dereference would fail.
  kxauth::SSessionWithPerms& session() {
    return *dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession());
  }

  io::FdSelectManager loop{true};
  rfbtest::TestSecTypes secTypes;
  rfbtest::MemIo io;
  std::unique_ptr<rfbtest::TestServerConn> conn;
};

// What a viewer receives of a "MonitorSelect" message with this payload.
std::string received(const std::string& payload) {
  // Without a frame header, so tests look for it inside the output with find() instead of
  // comparing the whole.
  return Bytes().str8("MonitorSelect").raw(payload).s;
}

// n counts from 1 and the monitors stand side by side: monitor(2) has area[0] = 1920, id "B" and
// name "Monitor 2", and flag1 is set for number 1 alone.
rfb::MonitorInfo monitor(int n) {
  rfb::MonitorInfo m;
  m.flag1 = n == 1;
  m.number = uint32_t(n);
  m.area[0] = uint32_t(1920 * (n - 1));
  m.area[2] = 1920;
  m.area[3] = 1080;
  m.id = std::string(1, char('A' + n - 1));
  m.name = "Monitor " + std::to_string(n);
  return m;
}

// The leading 0 marks a full list; the tests also meet 1 (the allowed flag alone) and 3 (the
// current id alone). For two monitors, current "A" and allowed, the payload is 0, 2, both
// monitors, "A" with its length byte, 1.
std::string listPayload(const std::vector<rfb::MonitorInfo>& ms, const std::string& id,
                        bool allowed) {
  rdr::MemOutStream os;
  os.writeU8(0);
  os.writeU8(uint8_t(ms.size()));
  for (const rfb::MonitorInfo& m : ms)
    m.write(os);
  // MonitorInfo writes itself to a stream only, so this part is built there and carried over as
  // raw bytes.
  std::string head(static_cast<const char*>(os.data()), os.length());
  return Bytes().raw(head).str8(id).u8(allowed ? 1 : 0).s;
}

// After the name, 0 asks for the monitor whose id follows; a 1 there asks for the list and has no
// id.
std::string selectMsg(const std::string& id) {
  return Bytes::framed(Bytes().u16(18).str8("MonitorSelect").u8(0).str8(id).s);
}

// "monitorsUpdated" as the desktop side frames it.
std::string report(int count, const std::string& lock, const std::string& current) {
  // mem holds the complete framed message only after endMsg(), so it is read last. An empty lock
  // means unlocked, an empty current means that no monitor is streamed.
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8("monitorsUpdated");
  v4.writeU8(uint8_t(count));
  for (int i = 1; i <= count; i++)
    monitor(i).write(v4);
  v4.writeString8(lock.c_str());
  v4.writeString8(current.c_str());
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

std::vector<rfb::MonitorInfo> monitors(int count) {
  std::vector<rfb::MonitorInfo> ms;
  for (int i = 1; i <= count; i++)
    ms.push_back(monitor(i));
  return ms;
}

// The module's checker: k or p.
struct KeyOrPointer : svr::SMonitorSelectMgr::PermsChecker {
  // "pv" and "kpv" pass, "v" alone does not.
  bool allowed(const kxauth::Permissions& p) override { return p.granted('k') || p.granted('p'); }
};

// The desktop side's end of the channel: the monitors asked for.
struct DeskSide : io::MsgIpc::Reader {
  // Registered for "setMonitor" alone, so the name needs no test here.
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    asked.push_back(rfb::readStr8(in));
    return true;
  }
  std::vector<std::string> asked;
};

// Two viewers (a may choose, b views only), the server with them as its
// authenticated connections, and the desktop side on a socket pair.
class MonitorSelectTest : public testing::Test, public svr::SMonitorSelectServer {
 protected:
  // fds[0] is the server's end. The other end is written to directly, which lets a test cut a
  // message at any byte; deskIpc gets its reader now but no descriptor until asked() is first
  // called.
  void SetUp() override {
    int fds[2];
    os::makeSocketPair(fds);
    deskFd = fds[1];
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    deskIpc.addReader("setMonitor", &desk);
    deskPeer = fds[1];
    select = std::make_unique<svr::SMonitorSelect>(&channel, this);
    select->setPermsChecker(&checker);
  }
  // select uses the checker, the channel and this fixture, so it goes first, while all of them
  // still exist.
  void TearDown() override {
    select->setPermsChecker(nullptr);
    select.reset();
    deskIpc.removeReader(&desk);
  }
  void registerExtension(rfb::Extension* ext, bool add) override {
    for (Viewer* v : {&a, &b})
      v->conn->enableExtension(ext, add);
  }
  std::vector<rfb::Connection*> getAuthenticatedConns() override {
    return {a.conn.get(), b.conn.get()};
  }

  // The desktop side sends bytes; the loop runs until they are read.
  void fromDesk(const std::string& bytes) {
    // An empty piece, as at split 0, writes 0 bytes and passes. A failed ASSERT leaves this helper
    // only, not the calling test.
    ASSERT_EQ(write(deskFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    run();
  }
  // b's loop serves the channel, so a's is not run. The timeout of 0 keeps a round from blocking
  // when nothing is there to read.
  void run() {
    for (int i = 0; i < 5; i++)
      b.loop.processEvents(0);
  }
  // The desktop side reads what the server sent it.
  std::vector<std::string> asked() {
    // Attaches on the first call; what the server sent earlier waits in the socket until then. The
    // dup() leaves deskFd usable for raw writes beside the reading channel.
    if (!deskAttached) {
      deskIpc.ioAccept(io::IoPtr(new io::FdIo(dup(deskPeer))));
      deskAttached = true;
    }
    run();
    return desk.asked;
  }

  Viewer a{"kpv"}, b{"v"};
  KeyOrPointer checker;
  io::MsgIpc channel{nullptr, "Desktop"};
  DeskSide desk;
  io::MsgIpc deskIpc{nullptr, "DeskSide"};
  bool deskAttached = false;
  int deskFd = -1, deskPeer = -1;
  std::unique_ptr<svr::SMonitorSelect> select;
};

// With one monitor there is nothing to choose, so even a, which has both k and p, gets the flag 0.
TEST_F(MonitorSelectTest, OneMonitorAllowsNobody) {
  fromDesk(report(1, "", "A"));
  EXPECT_NE(a.io.take().find(received(listPayload(monitors(1), "A", false))), std::string::npos);
  EXPECT_NE(b.io.take().find(received(listPayload(monitors(1), "A", false))), std::string::npos);
  EXPECT_FALSE(select->manager().isAllowed(a.conn.get()));
}

// The cases build on one another: each report is judged against the state the one before it left,
// so their order matters.
TEST_F(MonitorSelectTest, ReportsReachTheViewersWithTheirAllowedFlag) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string toA, toB;  // what each viewer receives
  } cases[] = {
      {"two monitors", report(2, "", "A"), received(listPayload(monitors(2), "A", true)),
       received(listPayload(monitors(2), "A", false))},
      {"the same again: nothing", report(2, "", "A"), "", ""},
      {"only the current monitor changes", report(2, "", "B"), received(Bytes().u8(3).str8("B").s),
       received(Bytes().u8(3).str8("B").s)},
      {"a lock forbids everybody", report(2, "Presentation running", "B"),
       received(listPayload(monitors(2), "B", false)),
       received(listPayload(monitors(2), "B", false))},
      {"unlocked, three monitors, none streamed", report(3, "", ""),
       received(listPayload(monitors(3), "", true)), received(listPayload(monitors(3), "", false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.io.take();
    b.io.take();
    fromDesk(c.bytes);
    const std::string outA = a.io.take(), outB = b.io.take();
    // An empty toA stands for silence at both viewers; toB is not looked at then.
    if (c.toA.empty()) {
      EXPECT_EQ(outA, "");
      EXPECT_EQ(outB, "");
    } else {
      EXPECT_NE(outA.find(c.toA), std::string::npos);
      EXPECT_NE(outB.find(c.toB), std::string::npos);
    }
  }
}

// Selections switch the monitor for everybody: only a viewer that passes
// the allowed test reaches the desktop side.
TEST_F(MonitorSelectTest, RequestsAreChecked) {
  fromDesk(report(2, "", "A"));
  a.io.take();
  b.io.take();

  // b has only v: it is told 1, 0 (not allowed) and the desktop side hears nothing.
  b.feed(selectMsg("B"));
  EXPECT_NE(b.io.take().find(received(Bytes().u8(1).u8(0).s)), std::string::npos);
  EXPECT_TRUE(asked().empty());

  // The monitor already streamed: only the asking viewer hears of it.
  a.feed(selectMsg("A"));
  EXPECT_NE(a.io.take().find(received(Bytes().u8(3).str8("A").s)), std::string::npos);
  EXPECT_EQ(b.io.take(), "");
  EXPECT_TRUE(asked().empty());

  a.feed(selectMsg("B"));
  EXPECT_EQ(asked(), std::vector<std::string>{"B"});
  EXPECT_EQ(select->manager().currentId(), std::optional<std::string>("A"))
      << "the choice shows only once the desktop side reports it";

  // Under a lock nobody gets through, whatever the permissions.
  fromDesk(report(2, "Locked by the administrator", "A"));
  // The lock itself sent a new list with the flag 0; it is dropped so that the next output is the
  // answer to the request.
  a.io.take();
  a.feed(selectMsg("B"));
  EXPECT_NE(a.io.take().find(received(Bytes().u8(1).u8(0).s)), std::string::npos);
  // asked is never cleared, so a request that slipped through would show as a second "B".
  EXPECT_EQ(asked(), std::vector<std::string>{"B"});
}

// Only a change in the checker's verdict is told. From "kpv" to "pv" it stays true and nothing is
// sent; from "pv" to "v" it turns false and 1, 0 goes out.
TEST_F(MonitorSelectTest, PermissionChangesAreTold) {
  fromDesk(report(2, "", "A"));
  a.io.take();
  struct Case {
    const char* name;
    const char* perms;
    std::string told;  // empty: nothing
  } cases[] = {
      {"loses k only", "pv", ""},
      {"loses p too", "v", received(Bytes().u8(1).u8(0).s)},
      {"regains p", "pv", received(Bytes().u8(1).u8(1).s)},
      {"gains k beside p", "kpv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kxauth::Permissions previous = a.session().permissions;
    a.session().permissions = kxauth::Permissions(c.perms);
    // The session already holds the new permissions at this point; the old ones are known only
    // from the argument.
    select->permissionsChanged(a.conn.get(), previous);
    const std::string out = a.io.take();
    if (c.told.empty())
      EXPECT_EQ(out, "");
    else
      EXPECT_NE(out.find(c.told), std::string::npos);
  }
}

TEST_F(MonitorSelectTest, ListAnswersTheAskingViewer) {
  fromDesk(report(2, "", "B"));
  a.io.take();
  b.io.take();
  // The answer carries b's own flag, 0, and goes to b alone.
  b.feed(Bytes::framed(Bytes().u16(18).str8("MonitorSelect").u8(1).s));
  EXPECT_NE(b.io.take().find(received(listPayload(monitors(2), "B", false))), std::string::npos);
  EXPECT_EQ(a.io.take(), "");
}

TEST_F(MonitorSelectTest, ReportReadAtEverySplitPointIsAppliedOnce) {
  // Two reports in a row: a list, then a change of the current monitor.
  const std::string bytes = report(3, "", "C") + report(3, "", "A");
  // Both ends are included: at 0 and at bytes.size() one of the two pieces is empty and the
  // reports arrive together.
  for (size_t split = 0; split <= bytes.size(); split++) {
    SCOPED_TRACE("split at " + std::to_string(split));
    // Back to a known state, different from both reports.
    fromDesk(report(2, "reset", ""));
    a.io.take();
    fromDesk(bytes.substr(0, split));
    fromDesk(bytes.substr(split));
    const std::string out = a.io.take();
    const std::string list = received(listPayload(monitors(3), "C", true));
    const std::string selected = received(Bytes().u8(3).str8("A").s);
    size_t first = out.find(list);
    ASSERT_NE(first, std::string::npos);
    // A second copy of the list would mean that a partly read report was acted on and then read
    // again.
    EXPECT_EQ(out.find(list, first + 1), std::string::npos) << "applied twice";
    EXPECT_NE(out.find(selected, first), std::string::npos);
    EXPECT_EQ(select->manager().monitors().size(), 3u);
    // Stops at the first bad split, since the later ones would mostly repeat the same failure.
    if (HasFailure()) return;
  }
}

}  // namespace
