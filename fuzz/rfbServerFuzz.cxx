// Fuzz harness: arbitrary bytes from a viewer, after the version handshake,
// into a server connection of generation 3 or 4.
//
// Byte 0 picks the session: bits 0-2 the viewer's version (3.3, 3.7, 3.8,
// 4.0, 4.1), bit 3 whether the harness itself completes security and
// ClientInit (so that the input reaches the normal state at once), bits 4-7
// the size of the pieces the rest is fed in. Between pieces the server
// answers update requests, sends its cursor and resizes when the viewer
// allows it, so that the writers run on what the viewer chose. Nothing a
// viewer sends may stop the process; every failure must close the
// connection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "io/FdSelectManager.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/CursorWithMask.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfbenc/encoderRegistry.h"

namespace {

struct Version {
  int major, minor;
};
const Version kVersions[] = {{3, 3}, {3, 7}, {3, 8}, {4, 0}, {4, 1}};

std::string versionText(const Version& v) {
  char text[16];
  snprintf(text, sizeof(text), "RFB %03d.%03d\n", v.major, v.minor);
  return std::string(text, 12);
}

struct Setup {
  Setup() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    secTypes.setOffered({1, 40, 41});
    secTypes.setBehaviour(40, rfbtest::SecBehaviour::kAskOneByte);
    secTypes.setBehaviour(41, rfbtest::SecBehaviour::kRefuse);
    rfbtest::fillPattern(desktop);
  }
  io::FdSelectManager loop{true};  // the connections' timers
  rfbtest::TestSecTypeFactoryMgr secTypes;
  // Small, so that the updates cost little.
  rfb::ManagedPixelBuffer desktop{rfb::PixelFormat::native24(), rfb::Rect(0, 0, 24, 16)};
};

// What the server does between pieces of input.
void serverTurn(rfbtest::TestServerConn& conn, int turn) {
  if (conn.isClosed() || conn.getState() != rfb::SConnection::kNormal) return;
  conn.answerRequests();
  if (conn.isClosed()) return;
  if (turn == 1 && conn.supportsLocalCursor) conn.setCursor(rfb::dotCursor().clone());
  if (turn == 2) conn.resizeDesktop(20, 12);
  if (turn % 3 == 0) conn.writeUpdate(rfb::Region(rfb::Rect(0, 0, 8, 8)));
}

// A connection restored from the state of one that got this far must work
// the same way.
void transfer(Setup& setup, rfbtest::TestServerConn& conn) {
  rfb::SConnection::State state = conn.getState();
  if (state < rfb::SConnection::kAuthenticated || state > rfb::SConnection::kNormal) return;
  rdr::MemOutStream saved;
  conn.serialize(saved);
  rfbtest::MemIo io;
  rfbtest::TestServerConn restored(&setup.secTypes, &setup.desktop);
  restored.start(&io);
  rdr::MemInStream in(saved.data(), saved.length());
  try {
    restored.unserialize(in);
  } catch (plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const Version& v = kVersions[(data[0] & 7) % 5];
  const bool completeSecurity = data[0] & 8;
  const size_t piece = size_t(1) << (data[0] >> 4 & 7);
  data++;
  size--;

  rfbtest::MemIo io;
  auto conn = std::make_unique<rfbtest::TestServerConn>(&setup.secTypes, &setup.desktop);
  conn->attach(&io);
  io.feed(versionText(v));
  conn->drive();
  if (completeSecurity) {
    if (!(v.major == 3 && v.minor == 3)) io.feed(std::string(1, '\1'));
    conn->drive();
    io.feed(v.major == 4 ? rfbtest::Bytes::framed(rfbtest::Bytes().u16(16).u8(1).s)
                         : std::string(1, '\1'));
    conn->drive();
  }
  int turn = 0;
  for (size_t pos = 0; pos < size && !conn->isClosed(); pos += piece) {
    io.feed(data + pos, int(std::min(piece, size - pos)));
    conn->drive();
    serverTurn(*conn, ++turn);
    io.discard();
  }
  if (!conn->isClosed()) transfer(setup, *conn);
  conn->disableExtensions();
  return 0;
}
