// Seeds of the datagram transport's harness: a packet of every chunk kind
// we write, DATA out of order and in the shutdown state, a cookie, and the
// saved section of a receive stream with a queue.

#include <string>
#include <vector>

#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpInStream.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemOutStream.h"

// Builds inputs for each mode of the chunk harness, whose first byte selects the mode. Packets are
// put together by our writers through packet, and two more by hand in the layout of other stacks.
// The cookie and the saved stream come from the real writing code, using the same key bytes and
// the same kind of owner as the harness, so they get past its first checks.
std::vector<std::string> fuzzSeeds();

namespace {

// Ignores what the stream reports or sends, since just its saved state is wanted.
class Quiet : public io::SctpInStream::Association {
 public:
  io::SctpState sctpState() override { return io::SctpState::Established; }
  int packetSize() override { return 1500; }
  uint16_t ownPort() override { return 9899; }
  uint16_t peerPort() override { return 5000; }
  uint32_t peerTag() override { return 1; }
  void sendPacket(const io::SctpPacketWriter&) override {}
  void inStreamReadable() override {}
  void inStreamFailed(const plat::Exception&) override {}
  void trace(int, const char*) override {}
};

// Takes a plain function pointer, so the lambdas passed in can't capture anything. The mode byte
// goes in front of the finished packet.
std::string packet(char mode, void (*fill)(io::SctpPacketWriter&)) {
  io::SctpPacketWriter p;
  p.writeCommonHeader(5000, 9899, 0x55667788);
  fill(p);
  p.finish();
  return std::string(1, mode) +
         std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
}

// Four bytes of payload after the 16-byte header make a chunk of 20 bytes that needs no padding.
// The handleData call further down counts on that size.
void data(io::SctpPacketWriter& p, uint32_t tsn, uint16_t ssn, bool immediate = false) {
  const uint8_t bytes[4] = {'d', 'a', 't', 'a'};
  io::writeDataChunk(p, false, immediate, tsn, 0, ssn, bytes, 4);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  // The same packets are given to an established stream (0) and to one in the shutdown state (1).
  for (char mode : {'\0', '\1'}) {
    seeds.push_back(packet(mode, [](io::SctpPacketWriter& p) {
      // The harness waits for 0xFFFFFFF0, so this chunk is in order. The next two leave gaps at
      // ...F1 and at ...F3 to ...F4.
      data(p, 0xFFFFFFF0u, 0);
      data(p, 0xFFFFFFF2u, 2, true);
      data(p, 0xFFFFFFF5u, 5);
    }));
    seeds.push_back(packet(mode, [](io::SctpPacketWriter& p) {
      // The later chunk comes first and has to wait for the one after it.
      data(p, 0xFFFFFFF1u, 1);
      data(p, 0xFFFFFFF0u, 0);
    }));
  }
  seeds.push_back(packet('\0', [](io::SctpPacketWriter& p) {
    io::writeInitChunk(p, 0x11223344, 0x800000, 1, 1, 1000, 300);
  }));
  seeds.push_back(packet('\0', [](io::SctpPacketWriter& p) {
    const uint8_t cookie[76] = {};
    io::writeInitAckChunk(p, 0x11223344, 0x800000, 1, 1, 1000, cookie, 76);
    io::writeCookieEchoChunk(p, cookie, 76);
  }));
  // INIT and INIT ACK as standard stacks write them: parameters of odd
  // lengths, each padded to four bytes, the last padding outside the chunk.
  for (uint8_t type : {io::kSctpInit, io::kSctpInitAck}) {
    // The 20 fixed bytes: type, flags, a length left at 0 for now, the tag, the window, one stream
    // each way and the first TSN.
    std::string chunk = {char(type), 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0,          2,
                         0,          0, 0, 1, 0,    1,    0x16, 0x3B, char(0xBE), char(0xFA)};
    // Explicit lengths keep the NUL bytes. The third parameter states 9 bytes and is padded to 12;
    // the last states 6 and has no padding here.
    const std::string params[] = {
        std::string("\x80\x00\x00\x04", 4),
        std::string("\xC0\x00\x00\x04", 4),
        std::string("\x80\x08\x00\x09\xC0\x0F\xC1\x80\x82\x00\x00\x00", 12),
        std::string("\x80\x02\x00\x08\x55\x9F\x84\x3F", 8),
        std::string("\x80\x04\x00\x06\x00\x01\x00\x00", 8),
        std::string("\x00\x07\x00\x08\x01\x02\x03\x04", 8),
        std::string("\x80\x03\x00\x06\x80\xC1", 6),
    };
    for (const std::string& param : params) {
      if (type == io::kSctpInit && param[1] == 7) continue;  // the cookie
      chunk += param;
    }
    // Filled in once the parameters are known and before the final padding, which the length must
    // not count: 62 bytes for INIT, 70 for INIT ACK.
    chunk[2] = char(chunk.size() >> 8);
    chunk[3] = char(chunk.size());
    io::SctpPacketWriter p;
    p.writeCommonHeader(5000, 9899, 0);
    p.writeBytes(chunk.data(), int(chunk.size()));
    // Brings 62 and 70 up to 64 and 72, multiples of four.
    p.writeBytes("\0\0", 2);
    p.finish();
    seeds.push_back(std::string(1, '\0') +
                    std::string(reinterpret_cast<const char*>(p.bytes()), size_t(p.size())));
  }
  seeds.push_back(packet('\0', [](io::SctpPacketWriter& p) {
    io::TsnSpanVector gaps;
    // Span ends are exclusive. With 1000 acknowledged, 1001 and 1002 are missing, 1003 and 1004
    // have arrived, 1005 to 1007 are missing and 1008 has arrived.
    gaps.pushBack({1003, 1005});
    gaps.pushBack({1008, 1009});
    io::writeSackChunk(p, 1000, 5000, gaps, 2);
    const uint8_t info[10] = {0, 0, 0, 0, 0, 0, 0, 1, 5, 0};
    // Ten bytes is not a multiple of four, so this chunk needs padding before the next.
    io::writeHeartbeatChunk(p, info, 10);
    io::writeHeartbeatAckChunk(p, info, 8);
    io::writeShutdownChunk(p, 1000);
    io::writeShutdownAckChunk(p);
    io::writeCookieAckChunk(p);
    io::writeShutdownCompleteChunk(p);
  }));
  seeds.push_back(packet('\0', [](io::SctpPacketWriter& p) {
    // A backslash and a newline in the reason give the harness's error text something to deal
    // with.
    io::writeAbortChunk(p, "bye\\\n");
    io::writeCookieErrorChunk(p);
    // The two high bits of type 0xC0 ask the receiver to skip the chunk and report it. The stated
    // length of 8 matches the array.
    const uint8_t unknown[8] = {0xC0, 1, 0, 8, 1, 2, 3, 4};
    io::writeUnrecognizedChunkError(p, unknown, 8);
    io::writePadChunk(p, 200);
  }));

  {
    plat::TimerManager timers(plat::TimerManager::current() != nullptr);
    // Must stay equal to the key in the harness, or the cookie below would be turned down there.
    const io::SctpCookieKey key(
        reinterpret_cast<const uint8_t*>("0123456789abcdef0123456789abcdef"
                                         "0123456789abcdef0123456789abcdef"),
        64, true);
    const uint8_t init[20] = {1, 0, 0, 20, 1, 2, 3, 4, 0, 0, 0x10, 0, 0, 1, 0, 1, 9, 9, 9, 9};
    uint8_t cookie[io::kSctpCookieLength];
    rdr::FixedMemOutStream out(cookie, sizeof(cookie));
    io::writeStateCookie(out, key, 0x55667788, init, 77);
    seeds.push_back("\2" + std::string(reinterpret_cast<const char*>(cookie), sizeof(cookie)));

    Quiet q;
    io::SctpInStream stream(&q, 0);
    stream.setNextTsn(100);
    // 100 is in order and moves the stream on to 101. 102 and 103 wait behind the missing 101, and
    // 106 behind a second gap, so the saved section has a queue. After loading, the harness sends
    // 101, which releases 102 and 103.
    for (uint32_t tsn : {100u, 102u, 103u, 106u}) {
      io::SctpPacketWriter p;
      data(p, tsn, uint16_t(tsn - 100));
      stream.handleData(p.bytes(), 20);
    }
    rdr::MemOutStream saved;
    stream.save(saved);
    seeds.push_back("\3" + std::string(saved.data(), saved.length()));
  }
  return seeds;
}
