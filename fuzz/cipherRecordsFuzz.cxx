// Fuzz harness: the records of the cipher-suite negotiation and the key
// messages of generations 5 and 6, outside a connection.
//
// Byte 0 picks the reader: even, the PSK hint list (bits 1-3 the size of the
// pieces the rest arrives in, each piece a new attempt from the checkpoint
// as a protocol step runs); odd, message 22 bodies for a server core whose
// keys are confirmed (bit 1: still before the first confirmation), each body
// a u8 length and its bytes, a first byte of 2 going to the digest check and
// any other to processKeyMsg. Nothing may stop the process: bad input ends
// in an exception.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "TestServerConn.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/CipherCore.h"
#include "rfb/PskHint.h"
#include "rfb/SMsgWriterV4.h"

namespace {

void hints(const uint8_t* data, size_t size, size_t piece) {
  fuzz::PieceInStream in(std::string(reinterpret_cast<const char*>(data), size));
  rfb::PskHintList list;
  while (in.more()) {
    in.feed(piece);
    try {
      list.read(in);
      rdr::MemOutStream out;
      list.write(out);
      list.forSuite(0x0602);
      list.clear();
    } catch (rdr::BlockException&) {
    } catch (plat::Exception&) {
      return;
    }
  }
}

// A core whose messages go nowhere.
struct Sink : rfb::CipherCoreCallback {
  void checkIncomingLevel(unsigned level) override {
    if (level != core->inLevel) throw plat::ProtocolError("level not defined");
  }
  rfb::SMsgWriter* writer() override {
    out.reset();
    return &writer_;
  }
  rfbtest::TestServerConn conn{nullptr};
  rdr::MemOutStream out;
  rfb::SMsgWriterV4 writer_{&conn, &out};
  std::unique_ptr<rfb::CipherCore> core;
};

void keyMessages(const uint8_t* data, size_t size, bool initial) {
  static Sink* sink = new Sink;  // the connection lives for the process
  sink->core = std::make_unique<rfb::CipherCore>(0x0202, true, sink);
  rfb::CipherCore& core = *sink->core;
  for (int i = 0; i < 32; i++)
    core.peerCookie.data()[i] = uint8_t(i);
  const uint8_t secret[32] = {1};
  core.establishSharedSecret(std::span<const uint8_t>(secret, 32), {});
  if (!initial) {
    core.initialCookies = false;
    core.rekeyState = rfb::CipherCore::IDLE;
  }
  size_t pos = 0;
  while (pos < size) {
    const size_t len = data[pos++];
    const size_t n = len < size - pos ? len : size - pos;
    rdr::MemInStream in(data + pos, int(n));
    pos += n;
    try {
      if (n > 0 && data[pos - n] == 2)
        core.checkDigest(in, {});
      else
        core.processKeyMsg(in);
    } catch (plat::Exception&) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (mode & 1)
    keyMessages(data + 1, size - 1, mode & 2);
  else
    hints(data + 1, size - 1, size_t(1) << (mode >> 1 & 7));
  return 0;
}
