// The proxy channel alone: a proxy connection over a socket pair, its
// framing, and what its peer's bytes can and cannot do to the server.

#include <gtest/gtest.h>
#include <zlib.h>

#include "ProxyFixture.h"
#include "ft/ProxyDownloadManager.h"

namespace fttest {
namespace {

// One frame of the channel, the last of its message unless told otherwise.
std::string frame(const std::string& payload, bool last = true) {
  const unsigned header = unsigned(payload.size()) | (last ? 0x8000u : 0u);
  return std::string{char(header >> 8), char(header & 0xff)} + payload;
}

std::string entry(const std::string& name, uint64_t size, uint32_t flags) {
  Bytes b;
  b.str32(name);
  u64(b, size);
  for (int i = 0; i < 3; i++)
    u64(b, 0);
  return b.u32(flags).u32(0).s;
}

std::string advertise(uint32_t share, uint32_t flags) {
  return Bytes().u32(1).u32(share).u8(0).u32(flags).s;
}

std::string shareData(uint32_t share, const std::vector<std::string>& entries) {
  Bytes b;
  b.u32(3).u32(share).u32(uint32_t(entries.size()));
  for (const std::string& e : entries)
    b.raw(e);
  return b.s;
}

// The names the server's current share of the proxy extension lists.
std::vector<std::string> currentListing(ft::Extension& ext, uint32_t* shareId, uint32_t* flags) {
  std::vector<std::string> names;
  ft::ShareProxy* p = ext.getShareProxy();
  if (!p) return names;
  *shareId = p->shareId();
  *flags = p->shareFlags();
  for (const auto& e : *p)
    names.push_back(e->name);
  p->release();
  return names;
}

// A share in PDUs that cover the framing's corners: a frame with bytes
// after its PDU, a PDU in two frames, a PDU the server ignores.
std::string shareInAllFramings() {
  return frame(advertise(7, 3)) +
         frame(shareData(7, {entry("one", 1, 0), entry("two", 2, 0)}) + "xtra!") +
         [] {
           const std::string pdu = shareData(7, {entry("dir/three", 3, 0)});
           return frame(pdu.substr(0, 11), false) + frame(pdu.substr(11));
         }() +
         frame(Bytes().u32(9).u32(12345).s) + frame(shareData(7, {}));
}

const std::vector<std::string> kListed = {"one", "two", "dir/three"};

TEST(ProxyConn, PdusAreReadWhereverTheBytesAreCut) {
  RelayFixture f;
  const std::string bytes = shareInAllFramings();
  // Every cut into two writes, then a byte at a time.
  for (size_t cut = 0; cut <= bytes.size() + 1; cut++) {
    SCOPED_TRACE(cut > bytes.size() ? std::string("a byte at a time")
                                    : "cut at " + std::to_string(cut));
    auto u = f.ui();
    if (cut > bytes.size()) {
      for (char c : bytes) {
        u->c.write(std::string(1, c));
        f.settle();
      }
    } else {
      u->c.write(bytes.substr(0, cut));
      f.settle();
      u->c.write(bytes.substr(cut));
    }
    uint32_t shareId = 0, flags = 0;
    ASSERT_TRUE(
        f.runUntil([&] { return currentListing(f.proxyExt, &shareId, &flags).size() == 3; }));
    EXPECT_EQ(currentListing(f.proxyExt, &shareId, &flags), kListed);
    EXPECT_EQ(shareId, 7u);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(f.proxyExt.connectionCount(), 1u);
    // The server's answer is one frame, the last of its message, holding
    // the whole PDU and nothing else: no RFB message around it.
    if (cut == 0) {
      u->c.framedMode = false;
      EXPECT_EQ(u->c.read(18), "\x80\x10" + Bytes().u32(2).u32(7).u32(0).u32(0).s);
      u->c.framedMode = true;
    }
    f.proxyExt.closeAll();
  }
}

TEST(ProxyConn, BytesAfterThePduInItsFrameAreSkipped) {
  const size_t kExtra[] = {1, 7, 1000, 32000};
  for (size_t extra : kExtra) {
    SCOPED_TRACE(extra);
    RelayFixture f;
    auto u = f.ui();
    u->c.write(frame(Bytes().u32(9).u32(1).s + std::string(extra, '\x01')) +
               frame(advertise(5, 0)));
    Pdu req = u->until(2);
    EXPECT_EQ(req.shareId, 5u);
    EXPECT_EQ(f.proxyExt.connectionCount(), 1u);
  }
}

std::string deflated(const std::string& in) {
  std::string out(in.size() + 1024, '\0');
  z_stream zs{};
  deflateInit(&zs, Z_BEST_COMPRESSION);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

std::string tooLongAListing() {
  std::string out = frame(advertise(4, 0));
  const std::string e = entry("e", 0, 0);
  const size_t perPdu = 600;
  for (size_t sent = 0; sent <= ft::proxy::DownloadManager::kMaxShareEntries; sent += perPdu)
    out += frame(shareData(4, std::vector<std::string>(perPdu, e)));
  return out;
}

struct BadInput {
  const char* name;
  std::string bytes;
};

// Each closes the connection that sent it and no other; none reaches an
// assertion of the server's.
TEST(ProxyConn, MalformedInputClosesOnlyItsConnection) {
  const BadInput kCases[] = {
      {"unknown PDU type", frame(Bytes().u32(99).u32(0).s)},
      {"PDU cut short by its frame", frame(Bytes().u32(1).u32(7).s)},
      {"empty message", frame("")},
      {"text longer than a PDU may carry",
       frame(Bytes().u32(2).u32(1).str32(std::string(5000, 'n')).u32(0).s)},
      {"entry named ..", frame(advertise(7, 0)) + frame(shareData(7, {entry("a/../b", 1, 0)}))},
      {"end of the listing of a share never advertised",
       frame(advertise(7, 0)) + frame(shareData(8, {}))},
      {"compressed data that does not inflate",
       frame(Bytes().u32(10).u32(1).u32(1).u16(6).raw("\xff\xfe\xfd\xfc\xfb\xfa").s)},
      {"compressed data inflating beyond one PDU's worth",
       [] {
         const std::string z = deflated(std::string(1 << 20, '\0'));
         return frame(Bytes().u32(10).u32(1).u32(1).u16(unsigned(z.size())).raw(z).s);
       }()},
      {"a listing longer than a share may hold", tooLongAListing()},
  };
  for (const BadInput& c : kCases) {
    SCOPED_TRACE(c.name);
    RelayFixture f;
    auto bad = f.ui();
    auto good = f.ui();
    try {
      bad->c.write(c.bytes);
    } catch (ClientError&) {
      // Closed before it took everything.
    }
    EXPECT_TRUE(bad->c.serverClosed());
    EXPECT_TRUE(f.runUntil([&] { return f.proxyExt.connectionCount() == 1; }));
    // The other connection still speaks the protocol.
    good->send(Bytes().raw(advertise(3, 0)));
    EXPECT_EQ(good->until(2).shareId, 3u);
  }
}

}  // namespace
}  // namespace fttest
