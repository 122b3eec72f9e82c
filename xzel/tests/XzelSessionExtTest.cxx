// Floor control in Xzel-core end to end: viewers of generation 4 that
// speak "FloorControl_v2" and the tests' RFB 3.8 viewer over TCP, and a
// real X client that reports the keys it gets; the legacy viewer under
// each policy.

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "XzelExtViewer.h"

namespace {

using namespace xzeltest;
using rfbtest::Bytes;

// Whose keys reach the X client: the first viewer that speaks floor control
// gets control; a second one's keys and the legacy viewer's (view-only under
// the default policy) do not arrive; after a release the second one takes
// control and drives.
TEST(XzelSessionExt, FloorControlDecidesWhoseKeysReachTheXClient) {
  Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None", "FloorControlEnable=1"});
  ASSERT_TRUE(s.running()) << s.err();
  const int port = s.port();
  ASSERT_GT(port, 0) << s.err();
  KeyClient x(s.display());
  ASSERT_NE(x.d, nullptr);
  try {
    ExtViewerAt a(port), b(port), legacy(port);
    a.v.login(1, {"FloorControl_v2"});
    b.v.login(1, {"FloorControl_v2"});
    ASSERT_TRUE(legacy.v.loginV3());
    a.v.sync();
    b.v.sync();
    struct Step {
      const char* what;
      ExtViewerAt* first;  // its key must not arrive
      ExtViewerAt* then;   // its key must
    } const before[] = {
        {"the second viewer waits", &b, &a},
        {"the legacy viewer only watches", &legacy, &a},
    };
    uint32_t sym = XK_a;
    for (const Step& st : before) {
      SCOPED_TRACE(st.what);
      st.first->key(sym);
      st.then->key(sym + 1);
      EXPECT_EQ(x.nextKey(), KeySym(sym + 1)) << s.err();
      sym += 2;
    }
    a.v.ext("FloorControl_v2", Bytes().u8(0).s);
    a.v.sync();
    b.v.ext("FloorControl_v2", Bytes().u8(1).s);
    b.v.sync();
    a.key(sym);
    b.key(sym + 1);
    EXPECT_EQ(x.nextKey(), KeySym(sym + 1)) << s.err();
    // The last status each got: control is b's, which a may not take.
    auto last = [](sessionext::ExtViewer& v) {
      v.sync();
      std::vector<std::string> got = v.take("FloorControl_v2");
      return got.empty() ? std::string() : got.back();
    };
    EXPECT_EQ(last(a.v), Bytes().u8(0).u8(0).s);
    EXPECT_EQ(last(b.v), Bytes().u8(1).u8(1).s);
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
}

// The legacy viewer (the tests' RFB 3.8 viewer) under each policy, judged
// by the first key the X client gets: its own key sent while nobody holds
// control, or the key of the floor-control viewer that then takes control;
// while that one holds control the legacy viewer's keys never arrive.
TEST(XzelSessionExt, LegacyViewersFollowThePolicy) {
  struct Case {
    const char* policy;
    bool admitted;
    bool drivesAlone;  // its keys pass while nobody holds control
  } const cases[] = {
      {"0", false, false},
      {"1", true, false},
      {"2", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("policy ") + c.policy);
    Server s(XZEL_LOOPBACK, {"-geometry", "640x480", "SecurityTypes=None", "FloorControlEnable=1",
                             std::string("FloorControlAllowLegacyClients=") + c.policy});
    ASSERT_TRUE(s.running()) << s.err();
    const int port = s.port();
    ASSERT_GT(port, 0) << s.err();
    KeyClient x(s.display());
    ASSERT_NE(x.d, nullptr);
    try {
      ExtViewerAt legacy(port);
      if (!c.admitted) {
        // Closed when its ClientInit arrived, at ServerInit or at the
        // viewer's next message; 3.x has no close message.
        try {
          EXPECT_TRUE(!legacy.v.loginV3() || legacy.v.c.serverClosed()) << s.err();
        } catch (rfbtest::ClientError&) {
        }
        EXPECT_TRUE(s.alive());
        continue;
      }
      ASSERT_TRUE(legacy.v.loginV3());
      legacy.key(XK_a);
      ExtViewerAt a(port);
      a.v.login(1, {"FloorControl_v2"});
      a.v.sync();
      a.key(XK_b);
      EXPECT_EQ(x.nextKey(), KeySym(c.drivesAlone ? XK_a : XK_b)) << s.err();
      if (c.drivesAlone) {
        EXPECT_EQ(x.nextKey(), KeySym(XK_b)) << s.err();
      }
      legacy.key(XK_c);
      a.key(XK_d);
      EXPECT_EQ(x.nextKey(), KeySym(XK_d)) << s.err();
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
  }
}

}  // namespace
