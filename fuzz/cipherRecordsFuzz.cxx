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
//
// With ZEL_FUZZ_OWN_MAIN the program runs itself over seeds and random and
// mutated inputs for a number of seconds (a ctest case).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RfbTestClient.h"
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

// Input that arrives in pieces; running out throws BlockException after a
// rewind to the checkpoint.
class PieceInStream : public rdr::InStream {
 public:
  explicit PieceInStream(const std::string& bytes) : data_(bytes) {
    ptr = end = checkpointPtr = data_.data();
  }
  bool more() const { return end < data_.data() + data_.size(); }
  void feed(size_t n) {
    const size_t left = size_t(data_.data() + data_.size() - end);
    end += n < left ? n : left;
  }
  int pos() override { return int(ptr - data_.data()); }
  bool overrun(int) override { return false; }

 private:
  std::string data_;
};

void hints(const uint8_t* data, size_t size, size_t piece) {
  PieceInStream in(std::string(reinterpret_cast<const char*>(data), size));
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

#ifdef ZEL_FUZZ_OWN_MAIN

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  using rfbtest::Bytes;
  std::vector<std::string> seeds;
  auto hint = [](const std::string& type, const std::string& h, std::vector<uint16_t> suites) {
    Bytes b;
    b.str8(type).u16(unsigned(h.size())).raw(h).u16(unsigned(suites.size()));
    for (uint16_t s : suites)
      b.u16(s);
    return b.s;
  };
  for (uint8_t piece : {0, 2, 6, 14}) {
    seeds.push_back(std::string(1, char(piece)) + Bytes().u16(0).s);
    seeds.push_back(std::string(1, char(piece)) +
                    Bytes().u16(2).s + hint("pskhash-sha256", std::string(32, 'h'), {0x0602}) +
                    hint(std::string(40, 't'), "", {0x0703, 0x0F03}));
    seeds.push_back(std::string(1, char(piece)) + Bytes().u16(65535).s);
  }
  for (uint8_t m : {1, 3}) {
    seeds.push_back(std::string(1, char(m)) + "\x03" + std::string("\0\0\1", 3) + "\x21" +
                    std::string(1, '\2') + std::string(32, 'd'));
    seeds.push_back(std::string(1, char(m)) + "\x23" + std::string("\0\1\0", 3) +
                    std::string(32, 'c') + "\x02" + std::string("\1\1", 2) + "\x01\x03");
  }
  std::mt19937 rng(2026);
  size_t runs = 0;
  for (const std::string& s : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    runs++;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + int(rng() % 8);
    for (int i = 0; i < edits && !s.empty(); i++) {
      switch (rng() % 4) {
        case 0:
          s[1 + rng() % (s.size() - 1 ? s.size() - 1 : 1)] = char(rng());
          break;
        case 1:
          s.insert(s.begin() + long(rng() % s.size()), char(rng()));
          break;
        case 2:
          if (s.size() > 2) s.erase(s.begin() + 1 + long(rng() % (s.size() - 1)));
          break;
        default:
          s += std::string(rng() % 64, char(rng()));
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    runs++;
  }
  printf("%zu inputs\n", runs);
  return 0;
}

#endif
