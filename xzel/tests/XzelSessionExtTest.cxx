// Floor control in Xzel-core end to end: viewers of generation 4 that
// speak "FloorControl_v2" and the tests' RFB 3.8 viewer over TCP, and a
// real X client that reports the keys it gets.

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

}  // namespace
