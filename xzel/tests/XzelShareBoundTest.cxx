// The bound on what the share listings of all viewers together hold, in
// the real Xzel-core: a share that would cross it is refused with its
// reason and its viewer's session goes on.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "FtTcpFixture.h"
#include "XzelViewer.h"

namespace {

using namespace xzeltest;
using fttest::Bytes;
using fttest::Entry;

struct FtViewer : ViewerBase {
  explicit FtViewer(int port)
      : ViewerBase(port, std::chrono::seconds(120)), v(fd, [this] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return std::chrono::steady_clock::now() < deadline;
        }) {
    v.login();
    v.enable();
  }
  // Offers share id with count entries of short names; the listing goes
  // out when the server asks for it.
  void offer(uint32_t id, int count) {
    v.send(Bytes().u32(1).u32(id).u8(0).u32(0));
    if (v.until(2).shareId != id) throw rfbtest::ClientError("ReqShare for another share");
    std::vector<Entry> part;
    for (int i = 0; i < count; i++) {
      char name[16];
      snprintf(name, sizeof(name), "%x", unsigned(i));
      part.push_back({name, 1, 0});
      if (part.size() == 500 || i + 1 == count) {
        v.shareData(id, part);
        part.clear();
      }
    }
    v.shareData(id, {});
  }
  // The next PDU of type, among those set aside first.
  fttest::Pdu next(uint32_t type) {
    for (auto it = v.skipped.begin(); it != v.skipped.end(); ++it)
      if (it->type == type) {
        fttest::Pdu p = *it;
        v.skipped.erase(it);
        return p;
      }
    return v.until(type);
  }
  // An update still answers a request: the session goes on.
  void stillServed() {
    v.c.updateRequest(false, 0, 0, 1, 1);
    v.until(0);
  }
  fttest::ShareViewer v;
};

// Two viewers' full listings take the shared bound almost whole; a third
// viewer's share that would cross it is refused (released back to it, the
// reason logged) while its session, and the others', goes on.
TEST(XzelShareBound, AShareCrossingTheSharedBoundIsRefusedAndItsSessionKept) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None", "Permissions=:f"});
  ASSERT_TRUE(s.running()) << s.err();
  try {
    // Each entry counts its name and 256 bytes: 131072 + 120000 of them
    // hold 65.5 MB of the 64 MiB.
    FtViewer a(s.port()), b(s.port()), c(s.port());
    ASSERT_TRUE(a.v.serverOffers) << s.err();
    a.offer(10, 131072);
    b.offer(20, 120000);
    a.stillServed();
    b.stillServed();
    c.offer(30, 10000);
    EXPECT_EQ(c.next(9).shareId, 30u);
    c.stillServed();
    a.stillServed();
    // A small share still fits.
    c.offer(31, 10);
    c.stillServed();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err().substr(0, 4000);
  }
  EXPECT_NE(s.err().find("Share 30 refused: it would take the shares of all connections past "
                         "67108864 bytes"),
            std::string::npos)
      << s.err().substr(0, 4000);
  EXPECT_EQ(s.err().find("Share 31 refused"), std::string::npos);
  EXPECT_TRUE(s.alive());
}

}  // namespace
